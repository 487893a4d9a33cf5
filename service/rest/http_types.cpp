/*
 * Case-insensitive header lookup, OpenFile's descriptor-closing destructor and a plain-text
 * response builder for the HTTP types.
 */
#include "rest/http_types.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace orv {

namespace {
// Sizes are compared first; bytes go through unsigned char because std::tolower on a negative char
// is undefined.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  // Scans in request order, so of repeated headers only the first is returned.
  for (const auto& [k, v] : headers)
    if (equalsNoCase(k, name)) return std::string_view(v);
  return std::nullopt;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

HttpResponse HttpResponse::text(int status, std::string body) {
  HttpResponse rsp;
  rsp.status = status;
  rsp.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  rsp.body = std::move(body);
  return rsp;
}

}  // namespace orv
