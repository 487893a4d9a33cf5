// The messages of a record's status entries, in order: what most tests of an answer compare.
#pragma once

#include <string>
#include <vector>

#include "records/core_records.h"

namespace orv::test {

inline std::vector<std::string> messages(const JsonData& d) {
  std::vector<std::string> out;
  if (d.status)
    for (const auto& s : *d.status) out.push_back(s->message);
  return out;
}

inline std::vector<std::string> messages(const JsonDataPtr& d) {
  return d ? messages(*d) : std::vector<std::string>{};
}

}  // namespace orv::test
