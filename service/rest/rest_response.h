#pragma once
// The response functions every handler answers with, and the JSON text form of REST bodies.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/core_records.h"
#include "rest/http_types.h"
#include "rest/router.h"
#include "rest/rsrc_path.h"

namespace orv {

// JSON text indented by one blank per nesting level: every member and element on its own line,
// ": " between key and value, {} and [] for empty containers. Text stays UTF-8.
std::string jsonEncode(const Json& value);

// The four CORS headers, in order: allow-origin (origin, or "*"), allow-methods, allow-headers,
// allow-credentials.
HeaderList httpHdrCors(std::string_view methods, std::optional<std::string_view> origin);
// "content-type" application/gzip and "content-length" of the download.
HeaderList httpHdrGzip(uint64_t length);

// The origin header of the request that built the chain (stored at its root).
std::optional<std::string> getRsrcOrigin(const RestRsrc& rsrc);
// httpHdrCors with the methods registered for the resource's route ("OPTIONS" when none).
HeaderList restRsrcCors(const RouteMethods& methods, const RestRsrc& rsrc);

// 200 / 500 with the record as JSON, "content-type" application/json and the CORS headers.
HttpResponse restRspOk(const RouteMethods& methods, const RestRsrc& rsrc, JsonData& data);
HttpResponse restRspError(const RouteMethods& methods, const RestRsrc& rsrc, JsonData& data);
// 200 with a record already encoded as JSON (`body`), and the same headers as restRspOk.
HttpResponse restRspOkEncoded(const RouteMethods& methods, const RestRsrc& rsrc, std::string body);
// 500 with one error status entry.
HttpResponse restRspErrorStr(const RouteMethods& methods, const RestRsrc& rsrc, std::string message,
                             std::optional<JsonStsId> id = std::nullopt);

// True when the status list holds exactly one entry, of severity info and id devNotFound.
bool restIsNotFoundInfo(const JsonData& data);

// 200 when `data` is a T (or, with `notFoundOk`, only a devNotFound information); else 500 with
// the record's status entries. A missing record answers 500 with an empty record.
template <class T>
HttpResponse restRspOf(const RouteMethods& methods, const RestRsrc& rsrc,
                       const std::shared_ptr<JsonData>& data, bool notFoundOk = false) {
  if (!data) {
    JsonData empty;
    return restRspError(methods, rsrc, empty);
  }
  if (dynamic_cast<T*>(data.get()) != nullptr || (notFoundOk && restIsNotFoundInfo(*data)))
    return restRspOk(methods, rsrc, *data);
  return restRspError(methods, rsrc, *data);
}

}  // namespace orv
