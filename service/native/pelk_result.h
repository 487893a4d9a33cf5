#pragma once
// What the native library or its tool answered: a result code and a JSON object, and the
// conversion of that pair into a typed record or into a bare JsonData carrying the failure.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "native/pelk_abi.h"
#include "host/parse.h"
#include "records/core_records.h"

namespace orv {

class PelkDll;

// A native call could not be made or its answer could not be read at all (library missing,
// symbol missing, tool not startable, text not UTF-8). It escapes the operation as an error.
struct PelkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The answer to a library operation beyond the bound of operations waiting for the native
// thread (native/native_thread.h). Not a PelkError: the request is answered with this message
// alone, like any other busy resource, and nothing is merged into a record.
inline constexpr const char* kNativeBusyMessage =
    "The adapter library is busy with other requests. Try again later.";
struct NativeBusy : std::runtime_error {
  NativeBusy() : std::runtime_error(kNativeBusyMessage) {}
};

struct PelkJsonResult {
  int rc = 0;                   // 0 on success; the library's result or the tool's exit status
  Json json = Json::object();   // the decoded output; empty when there was no usable output

  // Copies the library's text, hands it back to the library's PelkStrFree (only when it is not
  // null), then parses the copy. Throws PelkError when the text is not valid UTF-8.
  static PelkJsonResult fromDll(PelkDll& dll, PelkJsonOut out);
  // The tool's exit status and standard output.
  static PelkJsonResult fromExe(int exitCode, std::string_view text);
  // `text` parsed when it is a JSON object, otherwise an empty object.
  static Json parseObject(std::string_view text);

  // A T on success; otherwise a bare JsonData whose status entries describe the failure.
  // Callers tell the two apart with asPelkRecord<T> (or by the dynamic type).
  template <class T>
  static std::shared_ptr<JsonData> deserialize(const PelkJsonResult& r);

  // The failure answer for a result other than 0.
  static std::shared_ptr<JsonData> failureOf(const Json& json);
  // The answer when the output does not decode as the expected record.
  static std::shared_ptr<JsonData> fallbackOf(const Json& json);
};

inline constexpr std::string_view kPelkStsNoMemory = "Plugin failed to allocate memory";
inline constexpr std::string_view kPelkStsInvalid = "Invalid plugin response";
inline constexpr std::string_view kPelkStsUndecodable = "Update PelkJsonResult.deserialize().";

template <class T>
std::shared_ptr<JsonData> PelkJsonResult::deserialize(const PelkJsonResult& r) {
  static_assert(std::is_base_of_v<JsonData, T>);
  if (r.rc != 0) return failureOf(r.json);
  if constexpr (!std::is_same_v<T, JsonData>) {
    // No usable output never counts as a record, even for records whose keys are all optional
    // (an empty collection would otherwise pass for a successful discovery).
    if (!r.json.empty()) {
      try {
        return T::fromJson(r.json);
      } catch (const DecodeError&) {
      } catch (const Json::exception&) {
      }
    }
  }
  return fallbackOf(r.json);
}

// The record when `answer` is a T (success), else null (a bare JsonData: failure).
template <class T>
std::shared_ptr<T> asPelkRecord(const std::shared_ptr<JsonData>& answer) {
  return std::dynamic_pointer_cast<T>(answer);
}

// True when every byte sequence of `text` is well-formed UTF-8.

// Number of UTF-16 code units of a UTF-8 text (which must be valid).
size_t utf16Length(std::string_view utf8);

}  // namespace orv
