/*
 * Table-driven checks that parse_decimal_integer accepts only a whole signed decimal number
 * surrounded by optional blanks, and that trim and ascii_lower touch ASCII only.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(ParseDecimalInteger, AcceptsWholeNumbersWithSignAndBlanks) {
  struct Row { const char* text; std::optional<long long> expected; };
  const Row rows[] = {
      {"12", 12}, {" -3 ", -3}, {"+4", 4}, {"\t8770\n", 8770}, {"0", 0},
      {"", std::nullopt}, {"  ", std::nullopt}, {"1.5", std::nullopt}, {"12a", std::nullopt},
      {"abc", std::nullopt}, {"+", std::nullopt}, {"- 3", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parse_decimal_integer(row.text), row.expected) << "'" << row.text << "'";
  }
}

TEST(Trim, RemovesAsciiBlanksOnly) {
  EXPECT_EQ(trim("  a b \r\n"), "a b");
  EXPECT_EQ(trim(""), "");
  // Non-ASCII bytes such as those of Ä pass through unchanged while ASCII letters are lowered.
  EXPECT_EQ(ascii_lower("PoRTable ÄB"), "portable Äb");
}

}  // namespace
}  // namespace kvt
