// Request bodies: the one parse with its nesting limit, and the decoding into a record.
#include "rest/json_body.h"

#include <gtest/gtest.h>

#include <string>

#include "records/core_records.h"

namespace orv {
namespace {

// Builds `depth` openers followed by as many closers, so nested(3) is "[[[]]]" and nested(2,
// "{\"a\":", "}") is {"a":{"a":}}; only the bracket count matters to the depth check.
std::string nested(int depth, const std::string& open = "[", const std::string& close = "]") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// The cases put the limit at 64 levels for arrays and objects alike, while brackets inside strings
// are not counted. In the last string case, the escaped backslash ends the string, so the 64
// arrays under "b" sit inside the outer object and reach 65 levels.
TEST(JsonBody, NestingLimit) {
  struct Case {
    const char* name;
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {"flat object", R"({"a": 1})", true},
      {"64 arrays", nested(64), true},
      {"65 arrays", nested(65), false},
      {"64 objects", nested(64, "{\"a\":", "}"), true},
      {"65 objects", nested(65, "{\"a\":", "}"), false},
      {"brackets in a string do not count", "{\"a\": \"" + std::string(500, '[') + "\"}", true},
      {"escaped quote keeps the string open", "{\"a\": \"\\\"" + std::string(500, '{') + "\"}",
       true},
      {"escaped backslash closes the string", "{\"a\": \"\\\\\", \"b\": " + nested(64) + "}",
       false},
      {"100000 deep", nested(100000), false},
      {"deep but never closed", std::string(100000, '{'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonDepthWithin(c.text), c.within) << c.name;
}

// The outer object is itself one level, so 63 arrays inside it reach 64 and parse, while 64 inside
// reach 65 and fail; arrays and scalars at the top fail even when shallow.
TEST(JsonBody, ParseAcceptsOnlyObjectsWithinTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    bool parsed;
  };
  const Case cases[] = {
      {"object", R"({"Url": "x"})", true},
      {"array", "[1]", false},
      {"number", "5", false},
      {"not JSON", "{", false},
      {"empty", "", false},
      {"object at the limit", "{\"a\": " + nested(63) + "}", true},
      {"object beyond the limit", "{\"a\": " + nested(64) + "}", false},
      {"100000 deep inside an object", "{\"a\": " + nested(100000) + "}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonBodyParse(c.text).has_value(), c.parsed) << c.name;
}

TEST(JsonBody, DecodeIntoTheRecord) {
  auto ok = decodeBody<JsonAction>(R"({"Url": "/x", "Commands": ["reset"], "Command": "reset"})");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->command, JsonActionCmd::reset);
  // A field of the wrong type, a number where the record wants a string, yields null rather than a
  // partial record.
  EXPECT_EQ(decodeBody<JsonAction>(R"({"Url": 5})"), nullptr);
  EXPECT_EQ(decodeBody<JsonAction>("[" + nested(100000) + "]"), nullptr);
}

}  // namespace
}  // namespace orv
