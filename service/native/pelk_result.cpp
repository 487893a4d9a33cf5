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

bool isValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

size_t utf16Length(std::string_view s) {
  size_t units = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;     // continuation byte
    units += (c & 0xF8) == 0xF0 ? 2 : 1;  // four-byte sequences need a surrogate pair
  }
  return units;
}

}  // namespace orv
