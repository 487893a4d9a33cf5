#pragma once
// Golden-file helpers of the record tests: a fixture's text, and a record in the REST layout.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "records/core_records.h"

namespace orv::test {

// The text of tests/fixtures/<folder>/<name>; a missing or empty file fails the test.
inline std::string readFixture(const std::string& folder, const std::string& name) {
  std::ifstream in(std::string(ORVANES_FIXTURES_DIR) + "/" + folder + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << folder << "/" << name;
  return ss.str();
}

// The REST layout: one blank per level, newline at the end of the file.
inline std::string pretty(JsonData& r) { return r.toJson().dump(1) + "\n"; }

// A decoder of record type R, for tables of cases over several record types.
template <class R>
std::function<std::shared_ptr<JsonData>(const Json&)> recordDecoder() {
  return [](const Json& j) -> std::shared_ptr<JsonData> { return R::fromJson(j); };
}

}  // namespace orv::test
