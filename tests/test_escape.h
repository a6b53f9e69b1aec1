// Bytes as C-style escapes, for failure messages.
#pragma once

#include <string>

std::string Escaped(const std::string& bytes);
