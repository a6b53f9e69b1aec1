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

// The prompt's state across passes.
struct PromptState {
    uint8_t StartMinute = 0; // the clock's minute when the prompt began
    int16_t Position = 0;    // the highlighted character, 1-based; 0 before the first pass
    bool Forward = true;     // the highlight moves to the right
    int LastKey = kNoKey;    // the last key read from either end
};

// Ends the door once the time limit has passed. Minutes are counted on the
// clock's face: ending when they reach the limit, not only at the one minute
// that equals it, ends at the same pass in an ordinary run and still ends
// when that minute is never seen (a clock stepped over it, a stopped
// process, a pass longer than a minute). A clock stepped back counts as the
// best part of an hour passed: the node is never held.
void PromptEndAtTimeLimit(const PromptState& prompt)
{
    if ((CurrentMinute() + 60 - prompt.StartMinute) % 60 >= kPromptTimeoutMinutes) {
        RunEndAs(RunEnd::Timeout);
        Halt(0);
    }
}

// Reads a key from each end; true when Return came from either.
bool PromptReturnCame(uint16_t port, PromptState& prompt)
{
    bool came = false;
    if (LocalKeyPressed())
        prompt.LastKey = LocalReadKey();
    if (prompt.LastKey == kReturn)
        came = true;
    if (!DoorLocalCall()) {
        if (RxReady(port))
            prompt.LastKey = RxChar(port);
        if (prompt.LastKey == kReturn)
            came = true;
        // A Return the echo took while the last frame went out is the
        // caller's Return all the same.
        if (EchoTookReturn())
            came = true;
    }
    return came;
}

// Moves the highlight one step, resting one extra pass at each end.
void PromptStep(PromptState& prompt, int16_t length)
{
    prompt.Position = static_cast<int16_t>(prompt.Forward ? prompt.Position + 1 : prompt.Position - 1);
    if (prompt.Position > length && prompt.Forward) {
        prompt.Forward = false;
        prompt.Position = length;
    }
    if (prompt.Position < 1 && !prompt.Forward) {
        prompt.Forward = true;
        prompt.Position = 1;
    }
}

// Draws one frame: the text in Fore with the character at `position` in
// Fore + 8.
void PromptDrawFrame(uint16_t port, uint8_t x, uint8_t y, std::string_view text, int16_t position, uint8_t fore,
    uint8_t back)
{
    const int16_t length = static_cast<int16_t>(text.size());
    DoorGotoXY(port, x, y);
    DoorSetColor(port, fore, back);
    for (int16_t i = 1; i < position; ++i)
        DoorWrite(port, text.substr(static_cast<size_t>(i - 1), 1));
    // Every change goes by black. Straight from Fore + 8 back to Fore the
    // colour rule would send a bare "ESC[0m", which leaves the terminals
    // in light grey while the colour cache holds Fore; by black the colour
    // digit changes at each step, so each sequence carries its colour.
    DoorSetColor(port, 0, back);
    DoorSetColor(port, static_cast<uint8_t>(fore + 8), back);
    if (position >= 1 && position <= length)
        DoorWrite(port, text.substr(static_cast<size_t>(position - 1), 1));
    DoorSetColor(port, 0, back);
    DoorSetColor(port, fore, back);
    for (int16_t i = static_cast<int16_t>(position + 1); i <= length; ++i)
        DoorWrite(port, text.substr(static_cast<size_t>(i - 1), 1));
}

} // namespace

// One pass: the time limit, the keys, one step and its frame, the delay. A
// Return ends the prompt after the frame of its pass.
void PressReturn(uint16_t port, uint8_t x, uint8_t y, std::string text, uint8_t fore, uint8_t back)
{
    // Only a Return the echo takes from now on is one for this prompt.
    EchoTookReturn();
    PromptState prompt;
    prompt.StartMinute = CurrentMinute();
    DoorSetColor(port, fore, back);
    const int16_t length = static_cast<int16_t>(text.size());
    for (;;) {
        PromptEndAtTimeLimit(prompt);
        bool done = PromptReturnCame(port, prompt);
        PromptStep(prompt, length);
        PromptDrawFrame(port, x, y, text, prompt.Position, fore, back);
        DosDelay(kPromptDelayMs);
        if (done)
            break;
    }
    DoorSetColor(port, 7, 0);
}
