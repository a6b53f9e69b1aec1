// The drop record's fields as a sysop reads and types them: names, ranges,
// numbers from text, CP437 text to and from UTF-8, and values as shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/drop_record.h"

enum class FieldKind { Text, Word, Byte, Integer, Long };

// One of the thirteen fields the door reads, in record order.
struct DropField {
    const char* Name;         // the field's name, as `show` prints it
    const char* Option;       // the `make` option without its "--"
    FieldKind Kind;
    size_t DropLayout::*Offset; // where the field lies in a layout
    int ScreenCells;          // cells of its gap on the door's screen; 0 = not shown
};

inline constexpr int kDropFieldCount = 13;
extern const DropField kDropFields[kDropFieldCount];

// The field with this `make` option name, or nullptr.
const DropField* DropFieldByOption(std::string_view option);

// The field of this name ("UserName"); the name must be one of the table's.
const DropField& DropFieldNamed(std::string_view name);

// Smallest and largest value of a numeric kind.
int64_t FieldKindMin(FieldKind kind);
int64_t FieldKindMax(FieldKind kind);
// "word (0-65535)" and the like, for messages.
std::string FieldKindText(FieldKind kind);

// A numeric field's value, widened; a text field's bytes.
int64_t FieldNumber(const DropRecord& record, const DropField& field);
void SetFieldNumber(DropRecord& record, const DropField& field, int64_t value);
std::string& FieldText(DropRecord& record, const DropField& field);
const std::string& FieldText(const DropRecord& record, const DropField& field);

enum class NumberResult { Ok, Bad, Range };

// Reads a decimal number: an optional "-", then digits, nothing else (no
// blanks, no "+", no hex). Range is reported when it lies outside min..max.
NumberResult ParseNumber(std::string_view text, int64_t min, int64_t max, int64_t* value);

// The Unicode character of a CP437 byte from 80h to FFh.
char32_t Cp437Char(uint8_t byte);

// Text bytes as they look on a CP437 terminal, made safe for a UTF-8 one:
// printable ASCII as it is, 80h-FEh as their CP437 characters in UTF-8,
// control bytes, 7Fh and FFh as \xNN, and `"` and `\` as \" and \\.
std::string ShowText(std::string_view bytes);

// UTF-8 text converted to CP437. Returns false with *why set when the text is
// not valid UTF-8, holds a control character, or a character CP437 lacks.
bool Utf8ToCp437(std::string_view utf8, std::string* cp437, std::string* why);

// The room of a text field in a layout, before the next field the door reads.
size_t FieldRoom(const DropLayout& layout, const DropField& field);
