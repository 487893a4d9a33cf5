/*
 * Reads request details for handlers. The content-type header is parsed into a media type. A
 * multipart form is read either from the body held in memory or from the file the body was spooled
 * to. The peer address is wrapped only when it is known.
 */
#include "rest/request_ext.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace orv {

namespace RequestExt {

std::optional<MediaType> mediaType(const HttpRequest& request) {
  auto h = request.header("content-type");
  if (!h) return std::nullopt;
  return MediaType::parse(*h);
}

std::optional<HttpForm> getMultipartForm(const HttpRequest& request, const MultipartLimits& limits) {
  auto mt = mediaType(request);
  if (!mt) return std::nullopt;
  auto boundary = mt->multipartBoundary();
  if (!boundary) return std::nullopt;
  if (request.bodyFile) {
    std::error_code ec;
    auto size = fs::file_size(*request.bodyFile, ec);
    // When the file size cannot be read, this early check is skipped; the reader still holds the
    // stream to uploadBytes.
    if (!ec && size > limits.uploadBytes)
      throw MultipartError("Upload exceeds the limit of " + std::to_string(limits.uploadBytes) + " bytes", true);
    std::ifstream in(*request.bodyFile, std::ios::binary);
    if (!in) throw MultipartError("Reading the upload failed");
    return httpGetFormData(in, *boundary, limits);
  }
  return httpGetFormData(request.body, *boundary, limits);
}

std::optional<HttpConnInfo> httpConnInfo(const HttpRequest& request) {
  if (request.remoteAddress.empty()) return std::nullopt;
  return HttpConnInfo{request.remoteAddress};
}

}  // namespace RequestExt

}  // namespace orv
