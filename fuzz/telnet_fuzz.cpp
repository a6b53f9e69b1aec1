// Fuzz target: the telnet side of the FOSSIL driver, input filter and output
// escaping.
//
// Checks on the input as the caller's bytes: the door's data and the answers
// are those of a second, independent reading of the stream, and the same
// however the input is cut; the data never outgrows the input. Checks on
// the input as the door's bytes: escaped for the wire and filtered again,
// they come back unchanged, but for the NUL or LF the filter takes after CR.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/posix/telnet_filter.h"

namespace {

[[noreturn]] void FuzzFail(const char* what)
{
    std::fprintf(stderr, "telnet fuzz: %s\n", what);
    std::abort();
}

// The door's bytes as a caller's Return rule leaves them: NUL or LF right
// after a CR is dropped.
std::string WithoutCrPartners(const uint8_t* bytes, size_t count)
{
    std::string out;
    bool afterCr = false;
    for (size_t i = 0; i < count; ++i) {
        if (afterCr && (bytes[i] == 0x00 || bytes[i] == 0x0A)) {
            afterCr = false;
            continue;
        }
        afterCr = bytes[i] == 0x0D;
        out += static_cast<char>(bytes[i]);
    }
    return out;
}

// The caller's stream read whole, in one pass with look-ahead: data bytes
// (IAC IAC as FFh, a NUL or LF after a data CR dropped), commands consumed,
// DO refused with WONT and WILL with DONT, once for each option, except
// for the options a host agrees before it starts a door (binary, echo,
// suppress go-ahead, terminal type, window size), WILL and WONT TIMING-MARK counted as answers
// to the door's marks and not answered, a subnegotiation bounded by
// kTelnetSubMax. A command cut off by the end gives nothing.
void ReferenceFilter(const uint8_t* b, size_t n, std::string& data, std::string& reply, int& marks)
{
    bool afterCr = false;
    std::set<int> refused; // each option is refused once for each side
    auto put = [&](uint8_t c) {
        if (afterCr && (c == 0x00 || c == 0x0A)) {
            afterCr = false;
            return;
        }
        afterCr = c == 0x0D;
        data += static_cast<char>(c);
    };
    size_t i = 0;
    while (i < n) {
        if (b[i] != kTelnetIac) {
            put(b[i++]);
            continue;
        }
        if (i + 1 >= n)
            return;
        uint8_t verb = b[i + 1];
        if (verb == kTelnetIac) {
            put(0xFF);
            i += 2;
        } else if (verb >= kTelnetWill && verb <= kTelnetDont) {
            if (i + 2 >= n)
                return;
            uint8_t option = b[i + 2];
            bool hostAgreed = option == 0 || option == 1 || option == 3 || option == 24 || option == 31;
            bool markAnswer = option == kTelnetTimingMark && (verb == kTelnetWill || verb == kTelnetWont);
            if (markAnswer)
                marks += marks < 255;
            else if (!hostAgreed && (verb == kTelnetDo || verb == kTelnetWill) &&
                     refused.insert(verb * 256 + option).second) {
                reply += static_cast<char>(kTelnetIac);
                reply += static_cast<char>(verb == kTelnetDo ? kTelnetWont : kTelnetDont);
                reply += static_cast<char>(option);
            }
            i += 3;
        } else if (verb == kTelnetSb) {
            // Up to IAC SE; any other IAC pair stays inside. Once it has
            // taken kTelnetSubMax bytes (a pair that starts below the bound
            // is taken whole), the rest is read from the top again.
            size_t j = i + 2;
            size_t taken = 0;
            bool ended = false;
            while (j < n && taken < kTelnetSubMax) {
                if (b[j] != kTelnetIac) {
                    ++j;
                    ++taken;
                } else if (j + 1 >= n) {
                    return;
                } else if (b[j + 1] == kTelnetSe) {
                    ended = true;
                    break;
                } else {
                    j += 2;
                    taken += 2;
                }
            }
            if (j >= n)
                return;
            i = ended ? j + 2 : j;
        } else {
            i += 2;
        }
    }
}

bool OnlyRefusals(const std::string& reply)
{
    if (reply.size() % 3 != 0)
        return false;
    for (size_t i = 0; i < reply.size(); i += 3) {
        uint8_t verb = static_cast<uint8_t>(reply[i + 1]);
        if (static_cast<uint8_t>(reply[i]) != kTelnetIac || (verb != kTelnetWont && verb != kTelnetDont))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TelnetFilter whole;
    std::string wholeData, wholeReply;
    TelnetFilterInput(whole, data, size, wholeData, wholeReply);
    if (wholeData.size() > size)
        FuzzFail("the data outgrew the input");
    if (!OnlyRefusals(wholeReply))
        FuzzFail("an answer is not a refusal");
    std::string referenceData, referenceReply;
    int referenceMarks = 0;
    ReferenceFilter(data, size, referenceData, referenceReply, referenceMarks);
    if (wholeData != referenceData)
        FuzzFail("the door's data differs from the reference reading");
    if (wholeReply != referenceReply)
        FuzzFail("the answers differ from the reference reading");
    if (whole.MarkAnswers != referenceMarks)
        FuzzFail("the answers to timing marks differ from the reference reading");

    // Cut at every point the input's own bytes pick, down to single bytes.
    TelnetFilter pieces;
    std::string piecesData, piecesReply;
    size_t at = 0;
    for (size_t step = 0; at < size; ++step) {
        size_t take = 1 + data[step % size] % 5;
        if (take > size - at)
            take = size - at;
        TelnetFilterInput(pieces, data + at, take, piecesData, piecesReply);
        at += take;
    }
    if (piecesData != wholeData || piecesReply != wholeReply || pieces.MarkAnswers != whole.MarkAnswers)
        FuzzFail("cutting the input changed what the door or the caller gets");

    std::string wire;
    TelnetEscapeOutput(data, size, wire);
    TelnetFilter back;
    std::string backData, backReply;
    TelnetFilterInput(back, reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), backData, backReply);
    if (backData != WithoutCrPartners(data, size) || !backReply.empty())
        FuzzFail("escaped output does not filter back to the door's bytes");
    return 0;
}
