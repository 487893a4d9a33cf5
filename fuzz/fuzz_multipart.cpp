// The multipart form reader on any body: the first line of the input is the boundary, the rest
// the body. Parts that go to temporary files are removed with the form.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "rest/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string_view boundary = in.substr(0, nl);
  std::string_view body = in.substr(nl + 1);
  orv::MultipartLimits limits;
  limits.uploadBytes = 1 << 20;
  limits.memoryPartBytes = 4096;  // larger parts take the file path too
  limits.tmpDir = std::filesystem::temp_directory_path();
  try {
    orv::HttpForm form = orv::httpGetFormData(body, boundary, limits);
    for (const auto& e : form.elements) {
      (void)e.getDisposition();
      (void)e.fileName();
      (void)e.asString();
      (void)e.data();
    }
    (void)orv::MediaType::parse(boundary);
    (void)orv::parseContentDisposition(boundary);
  } catch (const orv::MultipartError&) {
  }
  return 0;
}
