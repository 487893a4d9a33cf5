/*
 * Checks the exact text jsonEncode produces. Nested levels indent by one more space, each member
 * and element goes on its own line, and empty containers stay "{}" and "[]". Keys keep their
 * insertion order, reals keep their decimal point, and UTF-8 text passes through unescaped while
 * quotes, backslashes and control characters are escaped. Invalid UTF-8 is replaced rather than
 * thrown on. A record's toJson output shows its fields in declaration order.
 */
#include <gtest/gtest.h>

#include "rest/rest_response.h"

namespace orv {
namespace {

TEST(JsonEncode, Layout) {
  struct Case {
    const char* name;
    Json value;
    const char* text;
  };
  const Case cases[] = {
      {"empty_object", Json::object(), "{}"},
      {"empty_array", Json::array(), "[]"},
      {"scalar", Json(5), "5"},
      {"one_blank_per_level", Json::parse(R"({"A":1,"B":{"C":[1,"x"]}})"),
       "{\n \"A\": 1,\n \"B\": {\n  \"C\": [\n   1,\n   \"x\"\n  ]\n }\n}"},
      {"empty_containers_inside", Json::parse(R"({"O":{},"L":[]})"), "{\n \"O\": {},\n \"L\": []\n}"},
      {"keys_keep_insertion_order", Json::parse(R"({"Z":1,"A":2})"), "{\n \"Z\": 1,\n \"A\": 2\n}"},
      {"reals_keep_their_point", Json::parse(R"({"T":15.0,"U":0.5,"N":-3})"),
       "{\n \"T\": 15.0,\n \"U\": 0.5,\n \"N\": -3\n}"},
      {"utf8_stays_utf8", Json::parse("{\"N\":\"Größe – 日本\"}"), "{\n \"N\": \"Größe – 日本\"\n}"},
      {"escapes", Json::parse(R"({"S":"a\"b\\c\nd\u0001"})"), "{\n \"S\": \"a\\\"b\\\\c\\nd\\u0001\"\n}"},
      {"null_and_bools", Json::parse(R"([null,true,false])"), "[\n null,\n true,\n false\n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonEncode(c.value), c.text) << c.name;
}

TEST(JsonEncode, InvalidUtf8DoesNotThrow) {
  Json j = {{"S", std::string("a\xff")}};
  // The lone 0xFF byte becomes EF BF BD, the UTF-8 form of U+FFFD, the replacement character.
  EXPECT_EQ(jsonEncode(j), "{\n \"S\": \"a\xEF\xBF\xBD\"\n}");
}

TEST(JsonEncode, Record) {
  JsonVersion v(1, 0, 14, 3, "6f1591867828", "1.00.14");
  EXPECT_EQ(jsonEncode(v.toJson()),
            "{\n \"Major\": 1,\n \"Minor\": 0,\n \"Patch\": 14,\n \"BldType\": 3,\n"
            " \"Changeset\": \"6f1591867828\",\n \"Version\": \"1.00.14\"\n}");
}

}  // namespace
}  // namespace orv
