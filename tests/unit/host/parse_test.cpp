/*
 * Tests the text parsers. The integer parsers return an empty optional instead of failing when the
 * text does not match as a whole, including text with surrounding spaces and values beyond int64.
 * Other tests cover decimal text of any length, prefix removal, splitting and trimming, key and
 * value columns, helpers over optional collections, short number text and a timestamp for file
 * names.
 */
#include "host/parse.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace orv {
namespace {

struct IntCase {
  const char* text;
  // Expected results for intTryParseInt, intTryParseDec and intTryParseHex, in that order; an
  // empty optional means the text is rejected.
  std::optional<int64_t> any, dec, hex;
};

TEST(ParseTest, IntegerParsers) {
  // intTryParseInt takes decimal or 0x hex with an optional sign. The Dec parser rejects the 0x
  // prefix. The Hex parser reads bare hex digits, so "42" gives 0x42, which is 66. The int64
  // limits parse as decimal but overflow as hex, and one past the top is rejected by all three.
  const IntCase cases[] = {
      {"42", 42, 42, 0x42},
      {"-42", -42, -42, -0x42},
      {"+7", 7, 7, 7},
      {"0x1F", 31, std::nullopt, std::nullopt},
      {"-0x10", -16, std::nullopt, std::nullopt},
      {"1f", std::nullopt, std::nullopt, 31},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt, std::nullopt},
      {"+-5", std::nullopt, std::nullopt, std::nullopt},
      {"9223372036854775807", INT64_MAX, INT64_MAX, std::nullopt},
      {"-9223372036854775808", INT64_MIN, INT64_MIN, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(intTryParseInt(std::string_view(c.text)), c.any) << c.text;
    EXPECT_EQ(intTryParseDec(c.text), c.dec) << c.text;
    EXPECT_EQ(intTryParseHex(c.text), c.hex) << c.text;
  }
  // An absent optional string parses to nothing.
  EXPECT_EQ(intTryParseInt(std::optional<std::string>()), std::nullopt);
}

TEST(ParseTest, BigIntegers) {
  EXPECT_EQ(bigIntTryParseDec("123456789012345678901234567890"), "123456789012345678901234567890");
  // Leading zeros are dropped and negative zero becomes 0. A sign alone or a stray letter is
  // rejected.
  EXPECT_EQ(bigIntTryParseDec("-000120"), "-120");
  EXPECT_EQ(bigIntTryParseDec("-0"), "0");
  EXPECT_EQ(bigIntTryParseDec("12a"), std::nullopt);
  EXPECT_EQ(bigIntTryParseDec("+"), std::nullopt);
}

TEST(ParseTest, TextHelpers) {
  EXPECT_EQ(removePrefix("eth0", "eth"), "0");
  EXPECT_EQ(removePrefix("eth0", "wlan"), "eth0");
  // splitFirst cuts at the first separator only and trims both parts. With no separator, the
  // second part is empty.
  EXPECT_EQ(splitFirst(" Speed : 10000Mb/s ", ":"),
            std::make_pair(std::string("Speed"), std::string("10000Mb/s")));
  EXPECT_EQ(splitFirst("Time: 10:20:30", ":"),
            std::make_pair(std::string("Time"), std::string("10:20:30")));
  EXPECT_EQ(splitFirst("no separator ", ":"),
            std::make_pair(std::string("no separator"), std::string()));
  // Lines break at \r\n, \r or \n and are trimmed, and empty or blank lines are dropped.
  EXPECT_EQ(splitLines(" a \r\n\r\nb\rc\n\n  \nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(splitLines("").empty());
}

TEST(ParseTest, MapFromColumnsDropsEmptyValuesAndKeepsLastKey) {
  // Lines without a colon and keys with empty values are skipped, and a repeated key keeps its
  // last value.
  auto m = mapFromColumns("Speed: 10000Mb/s\nDuplex:\nno colon here\nSpeed: 25000Mb/s\n");
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"Speed", "25000Mb/s"}}));
  // A final line without a newline is still read; here it is dropped only because Duplex has an
  // empty value.
  auto one = mapFromColumns("Speed: 10000Mb/s\nDuplex:");
  EXPECT_EQ(one, (std::map<std::string, std::string>{{"Speed", "10000Mb/s"}}));
}

TEST(ParseTest, CollectionHelpers) {
  EXPECT_EQ(listOrEmpty(std::optional<std::vector<int>>()), std::vector<int>{});
  EXPECT_EQ(listOrEmpty(std::optional<std::vector<int>>({1, 2})), (std::vector<int>{1, 2}));
  EXPECT_EQ(notEmptyOrNull(std::vector<int>{}), std::nullopt);
  EXPECT_EQ(notEmptyOrNull(std::map<int, int>{{1, 2}})->size(), 1u);
  EXPECT_EQ(notEmptyOrNull(std::optional<std::set<int>>()), std::nullopt);
  std::set<std::string> s{"a"};
  // Empty entries are skipped, and "a", already in the set, stays once. An absent list adds
  // nothing.
  addAllNotNull(s, std::optional<std::vector<std::optional<std::string>>>(
                       {std::string("b"), std::nullopt, std::string("a")}));
  addAllNotNull(s, std::optional<std::vector<std::string>>());
  EXPECT_EQ(s, (std::set<std::string>{"a", "b"}));
}

TEST(ParseTest, MinimalNumberText) {
  // Whole values print with no decimal point, and 0.1 prints as 0.1 rather than a long binary
  // expansion.
  EXPECT_EQ(toStringAsMinimal(1.0), "1");
  EXPECT_EQ(toStringAsMinimal(1.5), "1.5");
  EXPECT_EQ(toStringAsMinimal(-2.0), "-2");
  EXPECT_EQ(toStringAsMinimal(0.1), "0.1");
}

TEST(ParseTest, TimestampForFileNames) {
  // Only the format is checked: date and time separated by dashes, joined by an underscore, with
  // no colons.
  EXPECT_TRUE(
      std::regex_match(pathTimestamp(), std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})")));
}

}  // namespace
}  // namespace orv
