// The account summary screen: the template, then every value in its gap.
#pragma once

#include <cstdint>
#include <string>

// The screen template, from app/screen_art, embedded at build time.
extern const uint8_t ScreenArt[];
extern const int16_t ScreenArtLength;

// Largest block SendBlock takes.
constexpr int16_t kSendBlockMax = 4000;

// Draws the screen and runs the prompt; returns after Return.
void ShowStats();
// Sends Len bytes (0 to 4000) to both ends in pieces of 255 and a last piece.
void SendBlock(const uint8_t* data, int16_t length);
// Decimal text of a signed number, "-" first when negative.
std::string NumText(int32_t value);
