// The statistics screen: template, colour pair, values, park move, prompt.
#include "app/stats_screen.h"

#include <string>

#include "app/drop_file.h"
#include "app/flow.h"
#include "app/prompt.h"
#include "app/screen_values.h"
#include "platform/runtime.h"
#include "terminal/dual_output.h"

static_assert(ScreenArtLength >= 0 && ScreenArtLength <= kSendBlockMax,
    "the screen template must fit the largest block SendBlock takes");

void SendBlock(std::string_view data)
{
    // Pieces are views into the block: DoorWrite takes at most kTextMax
    // characters and copies none of them.
    size_t fullPieces = data.size() / kTextMax;
    for (size_t k = 0; k < fullPieces; ++k)
        DoorWrite(Port, data.substr(k * kTextMax, kTextMax));
    // The last piece goes out even when it is empty.
    DoorWrite(Port, data.substr(fullPieces * kTextMax));
}

std::string NumText(int32_t value)
{
    return std::to_string(value);
}

void ShowStats()
{
    SendBlock(std::string_view(ScreenArt, ScreenArtLength));
    // The template leaves the terminals in white while the colour cache still
    // holds light grey: going by dark grey makes both emit a full reset.
    DoorSetColor(Port, 8, 0);
    DoorSetColor(Port, 7, 0);

    for (const ScreenValue& value : kScreenValues) {
        const DropField& field = DropFieldOf(value.Field);
        DoorGotoXY(Port, value.X, value.Y);
        if (field.Kind == FieldKind::Text)
            DoorWrite(Port, FieldText(Drop, field));
        else
            DoorWrite(Port, NumText(static_cast<int32_t>(FieldNumber(Drop, field))));
    }
    DoorGotoXY(Port, 1, Drop.ParkRow);
    PressReturn(Port, 33, 23, "Press Return !", 1, 0);
}
