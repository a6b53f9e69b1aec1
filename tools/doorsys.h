// Reading the common 52-line DOOR.SYS into a drop record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/drop_record.h"

struct DoorSysOptions {
    uint8_t ParkRow = 21; // the record's ParkRow; DOOR.SYS has no such line
    bool Utf8 = false;    // text lines are UTF-8 and become CP437; else copied as they are
};

// Why a DOOR.SYS was refused: the line of the file and what is wrong there.
struct DoorSysError {
    int Line = 0;       // 1-based line of the file; 0 when no one line is to blame
    std::string Reason;
};

// Fills *record from the DOOR.SYS text, for a record of `layout` (text rooms
// differ). Returns false and fills *error when a field cannot be told apart
// or its value does not fit its field. Notes worth a sysop's eye (the
// variant without line 5, a COM port the door does not know) go to *notes.
bool DoorSysConvert(std::string_view text, const DropLayout& layout, const DoorSysOptions& options,
                    DropRecord* record, DoorSysError* error, std::vector<std::string>* notes);
