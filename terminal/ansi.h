// The local end: the screen on DOS standard output as an ANSI byte stream,
// the keyboard on standard input, and the colour cache shared by both ends.
//
// Sequences written to the local screen:
//   ESC[0;37m              start-up colour
//   ESC[J ESC[2J           clear (erase to end, erase all)
//   ESC[<row>;<col>H       cursor position, each number cut to two characters
//   ESC[<attrs>m           colour change: 0 or 1, 3<digit>, 4<digit>
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The colour the door last asked for: background * 16 + foreground; bit 7 is
// always 0. Starts at 7 (light grey on black).
extern uint8_t CurrentColor;

// ANSI colour digit of each PC colour 0-7.
constexpr char AnsiDigit[] = "04261537";

// Binds the channels, sets CurrentColor to 7 and writes ESC[0;37m.
void TerminalInit();
void ClearLocal();
void LocalGotoXY(uint8_t x, uint8_t y);
// That cursor move's bytes, written to `out` (room for kLocalGotoMax);
// returns how many.
constexpr size_t kLocalGotoMax = 8;
size_t LocalGotoXYText(uint8_t x, uint8_t y, char* out);
// The shortest sequence that moves the terminals from CurrentColor to the
// requested colour; empty when nothing changes. Reads CurrentColor only.
std::string ColorChange(uint8_t fore, uint8_t back);
// Writes ColorChange locally, moves CurrentColor on and returns the bytes.
std::string ApplyColor(uint8_t fore, uint8_t back);
// Moves CurrentColor on to the colour, as ApplyColor does after its write.
void ColorTaken(uint8_t fore, uint8_t back);
// DOS 0Bh: true when a key waits. Never waits.
bool LocalKeyPressed();
// DOS 07h: one key, unechoed and untranslated. Waits for it.
uint8_t LocalReadKey();
// Text to the local screen in one write operation, untested.
void LocalWrite(std::string_view bytes);
