// Reading DOOR.SYS into a drop record: the 52-line form, the form without
// line 5 and the original 31-line form.
#pragma once

#include <string>
#include <vector>

#include "app/drop_record.h"
#include "tools/host_file.h"

// Fills *record from the lines of a DOOR.SYS (HostFileLines), for a record
// of `layout` (text rooms differ); ParkRow from the options, as DOOR.SYS
// has no such line. Returns false and fills *error when a field cannot be told apart
// or its value does not fit its field. Notes worth a sysop's eye (the
// variant without line 5, the original form, a COM port the door does not
// know) go to *notes. *node, when given, gets line 4's node (0 when it is not
// one).
bool DoorSysConvert(const std::vector<std::string>& lines, const DropLayout& layout, const HostReadOptions& options,
                    DropRecord* record, HostFileError* error, std::vector<std::string>* notes,
                    int* node = nullptr);
