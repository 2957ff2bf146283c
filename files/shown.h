// A name or a program's line as it may stand on one line of a terminal or of standard error.
#pragma once

#include <string>
#include <string_view>

namespace brimet::files {

/// The text with every byte for which `escaped` is true shown as \xNN, every other as it is.
template <typename Escaped>
std::string ShownWith(std::string_view text, Escaped escaped) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (!escaped(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

/// The text with every control byte (0x00-0x1F, 0x7F, and the 8-bit controls 0x80-0x9F, which
/// some terminals take as escape sequences) shown as \xNN, so that a name cannot forge a line or
/// move the cursor; every other byte as it is.
inline std::string Shown(std::string_view text) {
  return ShownWith(text, [](unsigned char c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

/// As Shown, and every byte above 0x7F shown as \xNN as well: for names in a code page the
/// reader's terminal need not share.
inline std::string ShownAscii(std::string_view text) {
  return ShownWith(text, [](unsigned char c) { return c < 0x20 || c >= 0x7F; });
}

}  // namespace brimet::files
