#pragma once
// What handlers read from a request beyond its header fields: the media type, a multipart form
// and the peer of the connection.
#include <optional>
#include <string>

#include "rest/http_types.h"
#include "rest/multipart.h"

namespace orv {

struct HttpConnInfo {
  std::string remoteAddress;
};

namespace RequestExt {
// The request's "content-type" parsed; absent when missing or not a media type.
std::optional<MediaType> mediaType(const HttpRequest& request);
// The form of a multipart/form-data request with a boundary (body in memory or spooled to a
// file); absent for any other request. Throws MultipartError as httpGetFormData.
std::optional<HttpForm> getMultipartForm(const HttpRequest& request, const MultipartLimits& limits = {});
// The peer of the request's connection, when known.
std::optional<HttpConnInfo> httpConnInfo(const HttpRequest& request);
}  // namespace RequestExt

}  // namespace orv
