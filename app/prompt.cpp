// The "Press Return !" prompt: a highlight sweeping over the text until
// Return comes from either end, or the time limit passes.
#include "app/prompt.h"

#include "platform/dos.h"
#include "platform/runtime.h"
#include "serial/fossil.h"
#include "terminal/ansi.h"
#include "terminal/dual_output.h"

namespace {

constexpr uint8_t kReturn = 13;
constexpr int kNoKey = -1;

uint8_t CurrentMinute()
{
    Registers regs;
    regs.AX = RegPair(0x2C, 0);
    MsDos(regs);
    return RegLow(regs.CX); // CL
}

} // namespace

void PressReturn(uint16_t port, uint8_t x, uint8_t y, std::string text, uint8_t fore, uint8_t back)
{
    bool done = false;
    // Only a Return the echo takes from now on is one for this prompt.
    EchoTookReturn();
    uint8_t startMinute = CurrentMinute();
    DoorSetColor(port, fore, back);
    int16_t length = static_cast<int16_t>(text.size());
    int16_t position = 0;
    bool forward = true;
    int lastKey = kNoKey;

    for (;;) {
        // Minutes passed since the start, on the clock's face: ending when
        // they reach the limit, not only at the one minute that equals it,
        // ends at the same pass in an ordinary run and still ends when that
        // minute is never seen (a clock stepped over it, a stopped process,
        // a pass longer than a minute). A clock stepped back counts as the
        // best part of an hour passed: the node is never held.
        if ((CurrentMinute() + 60 - startMinute) % 60 >= kPromptTimeoutMinutes) {
            RunEndAs(RunEnd::Timeout);
            Halt(0);
        }

        if (LocalKeyPressed())
            lastKey = LocalReadKey();
        if (lastKey == kReturn)
            done = true;

        if (!DoorLocalCall()) {
            if (RxReady(port))
                lastKey = RxChar(port);
            if (lastKey == kReturn)
                done = true;
            // A Return the echo took while the last frame went out is the
            // caller's Return all the same.
            if (EchoTookReturn())
                done = true;
        }

        // One step per pass, resting one extra pass at each end.
        position = static_cast<int16_t>(forward ? position + 1 : position - 1);
        if (position > length && forward) {
            forward = false;
            position = length;
        }
        if (position < 1 && !forward) {
            forward = true;
            position = 1;
        }

        DoorGotoXY(port, x, y);
        DoorSetColor(port, fore, back);
        for (int16_t i = 1; i < position; ++i)
            DoorWrite(port, std::string_view(text).substr(static_cast<size_t>(i - 1), 1));
        // Every change goes by black. Straight from Fore + 8 back to Fore the
        // colour rule would send a bare "ESC[0m", which leaves the terminals
        // in light grey while the colour cache holds Fore; by black the colour
        // digit changes at each step, so each sequence carries its colour.
        DoorSetColor(port, 0, back);
        DoorSetColor(port, static_cast<uint8_t>(fore + 8), back);
        if (position >= 1 && position <= length)
            DoorWrite(port, std::string_view(text).substr(static_cast<size_t>(position - 1), 1));
        DoorSetColor(port, 0, back);
        DoorSetColor(port, fore, back);
        for (int16_t i = static_cast<int16_t>(position + 1); i <= length; ++i)
            DoorWrite(port, std::string_view(text).substr(static_cast<size_t>(i - 1), 1));

        DosDelay(kPromptDelayMs);
        if (done)
            break;
    }
    DoorSetColor(port, 7, 0);
}
