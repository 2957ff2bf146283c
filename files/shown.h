// A name or a program's line as it may stand on one line of a terminal or of standard error.
#pragma once

#include <string>
#include <string_view>

namespace brimet::files {

/// The text with every control byte (0x00-0x1F, 0x7F, and the 8-bit controls 0x80-0x9F, which
/// some terminals take as escape sequences) shown as \xNN, so that a name cannot forge a line or
/// move the cursor; every other byte as it is.
inline std::string Shown(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 0x20 && c < 0x7F) || c > 0x9F) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace brimet::files
