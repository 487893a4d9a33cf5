#pragma once
// The one answer to a native-library failure (a library that cannot be loaded, a missing export,
// a tool that cannot be started or answers text that is not UTF-8): a status record that says
// so. Only the library's own failure type is caught: a programming error stays an exception.
#include <memory>
#include <string>

#include "native/pelk_result.h"
#include "records/core_records.h"

namespace orv {

inline std::shared_ptr<JsonData> restNativeFailure(const PelkError& e) {
  return restStsCreate(std::string("Native adapter library failed: ") + e.what());
}

// Runs a native operation; its failure becomes the status record above.
template <class F>
std::shared_ptr<JsonData> restNativeCall(F&& op) {
  try {
    return op();
  } catch (const PelkError& e) {
    return restNativeFailure(e);
  }
}

}  // namespace orv
