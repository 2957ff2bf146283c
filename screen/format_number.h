// Right-aligned placing of a number's text into a mask of "#" positions.
#pragma once

#include <string>

namespace brimet::screen {

/// Returns exactly mask.size() characters: numberText without its first character (the sign
/// position) right-aligned in the mask, blanks on the left; when the characters outnumber the
/// positions, "%" followed by the last mask.size() - 1 of them.
std::string FormatNumber(const std::string& numberText, const std::string& mask);

}  // namespace brimet::screen
