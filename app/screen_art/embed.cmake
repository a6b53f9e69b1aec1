# Turns the screen template's bytes into a C++ array: cmake -DINPUT= -DOUTPUT= -P embed.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR length "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from app/screen_art/statdoor.ans; do not edit.
#include \"app/stats_screen.h\"

const uint8_t ScreenArt[] = {
    ${bytes}
};
const int16_t ScreenArtLength = ${length};
")
