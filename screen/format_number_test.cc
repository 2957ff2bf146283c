#include "screen/format_number.h"

#include <gtest/gtest.h>

namespace brimet::screen {
namespace {

TEST(FormatNumberTest, PlacesFromTheRightAndMarksOverflow) {
  const struct {
    const char* number;
    const char* mask;
    const char* expected;
  } cases[] = {
      {"  7", "####", "   7"},  // a counter: blank, sign position, digits
      {"  999", "####", " 999"},
      {"  1000", "####", "%000"},
      {"  32767", "####", "%767"},
      {" -5", "####", "  -5"},  // the sign position is dropped, not the minus sign
      {" 25", "###", " 25"},    // the percentage: the decimal text with its blank
      {" 100", "###", "100"},
      {" 1000", "###", "%00"},
      {"  1234", "########", "    1234"},
      {"  1234567", "########", " 1234567"},
      {"  12345678", "########", "%2345678"},
      {"x12", "##", "12"},  // the sign position is never placed, whatever it holds
      {"7", "###", "   "},
      {"", "###", "   "},
      {" 12", "#", "%"},
      {" 12", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.number + "' in '" + c.mask + "'");
    EXPECT_EQ(FormatNumber(c.number, c.mask), c.expected);
  }
}

}  // namespace
}  // namespace brimet::screen
