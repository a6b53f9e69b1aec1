// The animated "Press Return !" prompt, the door's last step.
#pragma once

#include <cstdint>
#include <string>

constexpr uint16_t kPromptDelayMs = 50;   // pause after every frame
constexpr uint8_t kPromptTimeoutMinutes = 3;

// Animates Text at (X, Y) in Fore on Back with a sweeping highlight in
// Fore + 8 until Return arrives at either end. Ends the program with exit
// code 0 on timeout; a lost carrier ends it inside dual output.
void PressReturn(uint16_t port, uint8_t x, uint8_t y, std::string text, uint8_t fore, uint8_t back);
