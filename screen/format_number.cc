#include "screen/format_number.h"

namespace brimet::screen {

std::string FormatNumber(const std::string& numberText, const std::string& mask) {
  const size_t positions = mask.size();
  const std::string placed = numberText.empty() ? std::string() : numberText.substr(1);
  if (placed.size() <= positions) {
    return std::string(positions - placed.size(), ' ') + placed;
  }
  if (positions == 0) {
    return std::string();
  }
  std::string shown = "%";
  shown += placed.substr(placed.size() - (positions - 1));
  return shown;
}

}  // namespace brimet::screen
