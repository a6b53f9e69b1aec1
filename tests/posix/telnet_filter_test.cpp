// The telnet filter: what reaches the door and what goes back to the caller,
// the same whether the input arrives whole, cut in two anywhere, or byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/posix/telnet_filter.h"
#include "tests/test_escape.h"

namespace {

using namespace std::string_literals;


struct FilterCase {
    const char* name;
    std::string input;  // from the caller
    std::string data;   // to the door
    std::string reply;  // back to the caller
    int marks = 0;      // answers to the door's timing marks
};

// IAC = FF, SB = FA, SE = F0, WILL = FB, WONT = FC, DO = FD, DONT = FE.
const FilterCase kCases[] = {
    {"plain data", "Hello\x1b[A", "Hello\x1b[A", ""},
    {"IAC IAC is one FFh", "a\xFF\xFF" "b", "a\xFF" "b", ""},
    {"CR NUL is CR", "x\r\0y"s, "x\ry", ""},
    {"CR LF is CR", "x\r\ny", "x\ry", ""},
    {"CR CR LF keeps both CRs", "\r\r\n", "\r\r", ""},
    {"LF alone and NUL alone pass", "\n\0"s, "\n\0"s, ""},
    {"CR then data", "\rA", "\rA", ""},
    {"DO is refused with WONT", "a\xFF\xFD\x05" "b", "ab", "\xFF\xFC\x05"},
    {"WILL is refused with DONT", "\xFF\xFB\x27", "", "\xFF\xFE\x27"},
    {"WONT and DONT get no answer", "\xFF\xFC\x05\xFF\xFE\x05" "z", "z", ""},
    {"answers to the host's own requests get none", "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x00\xFF\xFB\x18\xFF\xFB\x1F",
     "", ""},
    {"answers to the door's timing marks are counted, never answered",
     "a\xFF\xFB\x06" "b\xFF\xFC\x06", "ab", "", 2},
    {"the caller's own DO TIMING-MARK is refused as any other", "\xFF\xFD\x06", "", "\xFF\xFC\x06"},
    {"two-byte commands vanish", "a\xFF\xF1" "b\xFF\xF9" "c\xFF\xF6", "abc", ""},
    {"subnegotiation vanishes, IAC IAC and SE inside it too",
     "<\xFF\xFA\x1F\x00\x50\xFF\xFF\xF0\x00\x18\xFF\xF0>"s, "<>", ""},
    {"terminal type answer vanishes", "\xFF\xFA\x18\x00VT100\xFF\xF0\r\n"s, "\r", ""},
    {"IAC FF as an option byte is consumed", "\xFF\xFD\xFF" "q", "q", "\xFF\xFC\xFF"},
    {"unfinished subnegotiation swallowed every later Return",
     "\xFF\xFA\x18" + std::string(kTelnetSubMax - 1, 'x') + "\r\nok\r\0"s, "\rok\r", ""},
    {"subnegotiation of the longest size still ends at its IAC SE",
     "<\xFF\xFA" + std::string(kTelnetSubMax - 1, 'y') + "\xFF\xF0>"s, "<>", ""},
    {"subnegotiation past the bound: the rest is data and commands again",
     "\xFF\xFA" + std::string(kTelnetSubMax, 's') + "ab\xFF\xFD\x05\xFF\xF0" "c"s, "abc", "\xFF\xFC\x05"},
    {"an IAC pair at the bound is taken whole",
     "\xFF\xFA" + std::string(kTelnetSubMax - 1, 's') + "\xFF\xFF" "d"s, "d", ""},
};

struct Fed {
    std::string data;
    std::string reply;
    int marks = 0;
};

// Feeds the input in pieces cut at the given positions, to a filter of a
// door that opened the session when `server`.
Fed FeedCut(const std::string& input, const std::vector<size_t>& cuts, bool server = false)
{
    TelnetFilter filter;
    Fed fed;
    if (server) {
        std::string opening;
        TelnetOpenSession(filter, opening);
    }
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        size_t to = i < cuts.size() ? cuts[i] : input.size();
        TelnetFilterInput(filter, reinterpret_cast<const uint8_t*>(input.data()) + from, to - from, fed.data,
                          fed.reply);
        from = to;
    }
    fed.marks = filter.MarkAnswers;
    return fed;
}

void ExpectFed(const FilterCase& c, const Fed& fed, const std::string& how)
{
    EXPECT_EQ(Escaped(fed.data), Escaped(c.data))
        << c.name << " (" << how << "), input \"" << Escaped(c.input) << "\": data";
    EXPECT_EQ(Escaped(fed.reply), Escaped(c.reply))
        << c.name << " (" << how << "), input \"" << Escaped(c.input) << "\": reply";
    EXPECT_EQ(fed.marks, c.marks) << c.name << " (" << how << "): answers to timing marks";
}

TEST(TelnetFilter, InputWholeSplitAndByteByByte)
{
    for (const FilterCase& c : kCases) {
        ExpectFed(c, FeedCut(c.input, {}), "whole");
        for (size_t cut = 1; cut < c.input.size(); ++cut)
            ExpectFed(c, FeedCut(c.input, {cut}), "cut at " + std::to_string(cut));
        std::vector<size_t> every;
        for (size_t cut = 1; cut < c.input.size(); ++cut)
            every.push_back(cut);
        ExpectFed(c, FeedCut(c.input, every), "byte by byte");
    }
}

// A door that is the first telnet party: what a standard client answers to
// its opening, and the consistent answers to everything else it asks.
// ECHO = 01, SGA = 03, TTYPE = 18, NAWS = 1F, LINEMODE = 22.
const FilterCase kServerCases[] = {
    {"the client agrees to ECHO and SGA: no answer", "\xFF\xFD\x01\xFF\xFD\x03", "", ""},
    {"the client offers SGA: agreed once", "\xFF\xFB\x03\xFF\xFB\x03", "", "\xFF\xFD\x03"},
    {"terminal type, window size and line mode refused", "\xFF\xFB\x18\xFF\xFB\x1F\xFF\xFD\x22", "",
     "\xFF\xFE\x18\xFF\xFE\x1F\xFF\xFC\x22"},
    {"the client refuses the door's ECHO: no answer, and asking again is agreed",
     "\xFF\xFE\x01\xFF\xFD\x01", "", "\xFF\xFB\x01"},
    {"ECHO agreed then switched off: WONT once", "\xFF\xFD\x01\xFF\xFE\x01\xFF\xFE\x01", "", "\xFF\xFC\x01"},
    {"the client's SGA switched off after it was agreed", "\xFF\xFB\x03\xFF\xFC\x03\xFF\xFC\x03", "",
     "\xFF\xFD\x03\xFF\xFE\x03"},
    {"the client's ECHO refused, its WONT unanswered", "\xFF\xFB\x01\xFF\xFC\x01", "", "\xFF\xFE\x01"},
    {"keys between the answers reach the door", "a\xFF\xFD\x01" "b\r\0"s, "ab\r", ""},
};

TEST(TelnetFilter, FirstPartyOpensTheSessionAndAnswersConsistently)
{
    TelnetFilter filter;
    std::string opening;
    TelnetOpenSession(filter, opening);
    EXPECT_EQ(Escaped(opening), Escaped("\xFF\xFB\x01\xFF\xFB\x03")) << "IAC WILL ECHO, IAC WILL SGA";
    for (const FilterCase& c : kServerCases) {
        ExpectFed(c, FeedCut(c.input, {}, true), "whole");
        std::vector<size_t> every;
        for (size_t cut = 1; cut < c.input.size(); ++cut) {
            ExpectFed(c, FeedCut(c.input, {cut}, true), "cut at " + std::to_string(cut));
            every.push_back(cut);
        }
        ExpectFed(c, FeedCut(c.input, every, true), "byte by byte");
    }
    // A door behind a host that negotiated leaves the same requests alone.
    Fed host = FeedCut("\xFF\xFD\x01\xFF\xFB\x03\xFF\xFB\x18", {});
    EXPECT_EQ(Escaped(host.reply), "") << "a host's options were answered";
}

TEST(TelnetFilter, OutputDoublesIacOnly)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    std::string wire;
    TelnetEscapeOutput(reinterpret_cast<const uint8_t*>(all.data()), all.size(), wire);
    EXPECT_EQ(Escaped(wire), Escaped(all + "\xFF"));
}

} // namespace
