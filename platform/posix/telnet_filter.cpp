// The telnet filter of a FOSSIL line: commands out of the input, IAC
// doubled in the output, and the refusals the door gives to option requests.
#include "platform/posix/telnet_filter.h"

#include <algorithm>
#include <iterator>

namespace {

enum TelnetState : uint8_t {
    kStateData = 0,   // plain data
    kStateIac,        // after IAC
    kStateOption,     // after IAC WILL/WONT/DO/DONT: the option byte comes next
    kStateSub,        // inside IAC SB ... IAC SE
    kStateSubIac,     // after IAC inside a subnegotiation
};

// Options a host commonly agrees with the caller before it starts a door
// (binary, echo, suppress go-ahead, terminal type, window size). A DO or
// WILL for one of them is most likely the caller's answer to the host's own
// request still in flight, so it is left unanswered: a refusal would switch
// the option off for the host's session after the door ends.
constexpr uint8_t kHostAgreedOptions[] = {0, 1, 3, 24, 31};

// True for the options whose requests the door leaves unanswered.
bool TelnetHostAgreed(uint8_t option)
{
    return std::find(std::begin(kHostAgreedOptions), std::end(kHostAgreedOptions), option) !=
           std::end(kHostAgreedOptions);
}

// Refuses a DO (WONT) or a WILL (DONT) of `option`, the first time only.
void TelnetRefuse(TelnetFilter& filter, uint8_t verb, uint8_t option, std::string& reply)
{
    uint64_t* refused = verb == kTelnetDo ? filter.RefusedOurs : filter.RefusedTheirs;
    uint64_t bit = uint64_t{1} << (option % 64);
    if (refused[option / 64] & bit)
        return;
    refused[option / 64] |= bit;
    reply += static_cast<char>(kTelnetIac);
    reply += static_cast<char>(verb == kTelnetDo ? kTelnetWont : kTelnetDont);
    reply += static_cast<char>(option);
}

// The door enables no option: DO is answered WONT and WILL DONT, once for
// each option. WONT and DONT get no answer, so two refusing ends can never
// loop.
void TelnetAnswer(TelnetFilter& filter, uint8_t verb, uint8_t option, std::string& reply)
{
    if ((verb != kTelnetDo && verb != kTelnetWill) || TelnetHostAgreed(option))
        return;
    TelnetRefuse(filter, verb, option, reply);
}

// One data byte for the door; the NUL or LF that follows a CR is dropped.
void TelnetData(TelnetFilter& filter, uint8_t b, std::string& data)
{
    if (filter.AfterCr && (b == 0x00 || b == 0x0A)) {
        filter.AfterCr = false;
        return;
    }
    filter.AfterCr = b == 0x0D;
    data += static_cast<char>(b);
}

void TelnetCommand(uint8_t verb, uint8_t option, std::string& reply)
{
    reply += static_cast<char>(kTelnetIac);
    reply += static_cast<char>(verb);
    reply += static_cast<char>(option);
}

// The answers of a door that opened the session: the door's ECHO and SGA
// and the caller's SGA follow RFC 1143, so that an answer goes out only
// when the option's state changes; any other option is refused.
void TelnetServerAnswer(TelnetFilter& filter, uint8_t verb, uint8_t option, std::string& reply)
{
    bool toUs = verb == kTelnetDo || verb == kTelnetDont;
    bool yes = verb == kTelnetDo || verb == kTelnetWill;
    uint8_t* state = toUs ? (option == kTelnetEcho ? &filter.Echo : option == kTelnetSga ? &filter.Sga : nullptr)
                          : (option == kTelnetSga ? &filter.CallerSga : nullptr);
    if (!state) {
        if (yes)
            TelnetRefuse(filter, verb, option, reply);
        return;
    }
    if (yes && *state != kOptionYes) {
        // Our own offer agreed needs no answer; a request is agreed.
        if (*state == kOptionNo)
            TelnetCommand(toUs ? kTelnetWill : kTelnetDo, option, reply);
        *state = kOptionYes;
    } else if (!yes && *state != kOptionNo) {
        // Our offer refused needs no answer; an option switched off is.
        if (*state == kOptionYes)
            TelnetCommand(toUs ? kTelnetWont : kTelnetDont, option, reply);
        *state = kOptionNo;
    }
}

} // namespace

void TelnetOpenSession(TelnetFilter& filter, std::string& wire)
{
    filter.Server = true;
    filter.Echo = filter.Sga = kOptionWantYes;
    TelnetCommand(kTelnetWill, kTelnetEcho, wire);
    TelnetCommand(kTelnetWill, kTelnetSga, wire);
}

void TelnetFilterInput(TelnetFilter& filter, const uint8_t* bytes, size_t count, std::string& data,
                       std::string& reply)
{
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        // A subnegotiation too long to be a real one is dropped, and this
        // byte is read as it would be outside one.
        if (filter.State == kStateSub && filter.SubBytes >= kTelnetSubMax)
            filter.State = kStateData;
        switch (filter.State) {
        case kStateData:
            if (b == kTelnetIac)
                filter.State = kStateIac;
            else
                TelnetData(filter, b, data);
            break;
        case kStateIac:
            if (b == kTelnetIac) {
                TelnetData(filter, b, data);
                filter.State = kStateData;
            } else if (b >= kTelnetWill && b <= kTelnetDont) {
                filter.Verb = b;
                filter.State = kStateOption;
            } else if (b == kTelnetSb) {
                filter.State = kStateSub;
                filter.SubBytes = 0;
            } else {
                // NOP, GA, AYT, BRK and the other two-byte commands.
                filter.State = kStateData;
            }
            break;
        case kStateOption:
            if (b == kTelnetTimingMark && (filter.Verb == kTelnetWill || filter.Verb == kTelnetWont))
                filter.MarkAnswers = static_cast<uint8_t>(filter.MarkAnswers + (filter.MarkAnswers < 255));
            else if (filter.Server)
                TelnetServerAnswer(filter, filter.Verb, b, reply);
            else
                TelnetAnswer(filter, filter.Verb, b, reply);
            filter.State = kStateData;
            break;
        case kStateSub:
            ++filter.SubBytes;
            if (b == kTelnetIac)
                filter.State = kStateSubIac;
            break;
        case kStateSubIac:
            // IAC SE ends it; IAC IAC is a data FFh inside it. The pair is
            // never cut by the bound.
            ++filter.SubBytes;
            filter.State = b == kTelnetSe ? kStateData : kStateSub;
            break;
        }
    }
}

void TelnetEscapeOutput(const uint8_t* bytes, size_t count, std::string& wire)
{
    for (size_t i = 0; i < count; ++i) {
        wire += static_cast<char>(bytes[i]);
        if (bytes[i] == kTelnetIac)
            wire += static_cast<char>(kTelnetIac);
    }
}
