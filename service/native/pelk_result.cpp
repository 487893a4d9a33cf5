/*
 * Builds PelkJsonResult values from tool output and turns failed or undecodable output into a bare
 * JsonData whose status entries describe the problem. Text that is not a JSON object becomes an
 * empty object, and DecodeError and JSON exceptions raised while decoding are caught here instead
 * of passed on.
 */
#include "native/pelk_result.h"

namespace orv {

Json PelkJsonResult::parseObject(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return Json::object();
  return j;
}

PelkJsonResult PelkJsonResult::fromExe(int exitCode, std::string_view text) {
  return PelkJsonResult{exitCode, parseObject(text)};
}

std::shared_ptr<JsonData> PelkJsonResult::failureOf(const Json& json) {
  std::shared_ptr<JsonData> data;
  try {
    data = JsonData::fromJson(json);
  } catch (const DecodeError&) {
  } catch (const Json::exception&) {
  }
  if (!data) return restStsCreate(std::string(kPelkStsInvalid), JsonStsSev::error);
  // A failure whose decoded status list is missing or empty is given the no-memory error entry.
  if (!data->status || data->status->empty()) data->addSts(std::string(kPelkStsNoMemory), JsonStsSev::error);
  return data;
}

std::shared_ptr<JsonData> PelkJsonResult::fallbackOf(const Json& json) {
  try {
    return JsonData::fromJson(json);
  } catch (const DecodeError&) {
  } catch (const Json::exception&) {
  }
  return restStsCreate(std::string(kPelkStsUndecodable), JsonStsSev::error);
}



size_t utf16Length(std::string_view s) {
  size_t units = 0;
  // Only lead bytes are counted: "é" (C3 A9) counts 1, and a four-byte sequence starting with F0
  // counts 2.
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;     // continuation byte
    units += (c & 0xF8) == 0xF0 ? 2 : 1;  // four-byte sequences need a surrogate pair
  }
  return units;
}

}  // namespace orv
