// Where the record's values stand on the statistics screen: the one table
// the door draws them from, and the kit, the tests and the benchmark read.
#pragma once

#include <cstdint>

#include "app/drop_record.h"

// One value's place: the column and row of its first character (1-based, as
// GotoXY takes them), and the cells of its gap in the template, the blank
// room from the column before X up to what follows the value.
struct ScreenValue {
    DropMember Field;
    uint8_t X, Y;
    uint8_t Cells;
};

// In the order the door draws them.
inline constexpr ScreenValue kScreenValues[] = {
    {&DropRecord::Uploads, 31, 4, 4},
    {&DropRecord::UploadKB, 53, 4, 13},
    {&DropRecord::UserLevel, 57, 9, 8},
    {&DropRecord::UserName, 23, 11, 22},
    {&DropRecord::LastDate, 45, 12, 9},
    {&DropRecord::LastTime, 57, 12, 8},
    {&DropRecord::LogonCount, 38, 13, 4},
    {&DropRecord::MinutesLeft, 47, 14, 4},
    {&DropRecord::Downloads, 32, 19, 4},
    {&DropRecord::DownloadKB, 54, 19, 13},
};

// The row below the download box: where the cursor parks before the prompt
// in a record that names no row of its own (the kit's records).
constexpr uint8_t kDefaultParkRow = 21;

// The place of the value kept in `member`; nullptr for a field not shown.
constexpr const ScreenValue* ScreenValueOf(DropMember member)
{
    for (const ScreenValue& value : kScreenValues)
        if (value.Field == member)
            return &value;
    return nullptr;
}
