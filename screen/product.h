// The product's name and version, shown by the window's title and by the exit screen.
#pragma once

#include <string_view>

namespace brimet::screen {

inline constexpr std::string_view kProductName = "BRIMET ";
inline constexpr std::string_view kVersion = "v 1.41";
/// The banner: the product name followed by the version, 13 characters.
inline constexpr std::string_view kTitle = "BRIMET v 1.41";

static_assert(kTitle.size() == kProductName.size() + kVersion.size() &&
              kTitle.substr(0, kProductName.size()) == kProductName &&
              kTitle.substr(kProductName.size()) == kVersion);

}  // namespace brimet::screen
