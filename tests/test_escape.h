// Bytes as C-style escapes, for failure messages.
#pragma once

#include <string>
#include <string_view>

std::string Escaped(std::string_view bytes);
