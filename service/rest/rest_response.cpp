/*
 * Builds the HTTP answers that REST handlers return. A record is turned into JSON text and wrapped
 * in a response with status 200 or 500, a JSON content type and the CORS headers. The allowed
 * methods come from the route table entry of the resource's route. The origin comes from the root
 * of the resource's parent chain.
 */
#include "rest/rest_response.h"

namespace orv {

std::string jsonEncode(const Json& value) {
  // Invalid UTF-8 in a string is replaced rather than failing the whole response.
  return value.dump(1, ' ', false, Json::error_handler_t::replace);
}

HeaderList httpHdrCors(std::string_view methods, std::optional<std::string_view> origin) {
  HeaderList headers;
  headers.reserve(4);
  // Without a stored origin the wildcard is sent, so an answer to a request with no origin still
  // carries an allow-origin header.
  headers.emplace_back("access-control-allow-origin", origin ? *origin : std::string_view("*"));
  headers.emplace_back("access-control-allow-methods", methods);
  headers.emplace_back("access-control-allow-headers", "origin, content-type, authorization");
  headers.emplace_back("access-control-allow-credentials", "true");
  return headers;
}

HeaderList httpHdrGzip(uint64_t length) {
  return HeaderList{{"content-type", "application/gzip"}, {"content-length", std::to_string(length)}};
}

std::optional<std::string> getRsrcOrigin(const RestRsrc& rsrc) {
  // Walks up the parent links until a root resource is found. The first root on the way supplies
  // the origin, and a chain with no root yields none.
  for (const RestRsrc* r = &rsrc; r != nullptr; r = r->parent.get())
    if (const auto* root = dynamic_cast<const RestRsrcRoot*>(r)) return root->origin;
  return std::nullopt;
}

HeaderList restRsrcCors(const RouteMethods& methods, const RestRsrc& rsrc) {
  // A route with no registered methods falls back to OPTIONS alone.
  const std::string* m = methods.find(rsrc.route());
  auto origin = getRsrcOrigin(rsrc);
  return httpHdrCors(m ? std::string_view(*m) : std::string_view("OPTIONS"),
                     origin ? std::optional<std::string_view>(*origin) : std::nullopt);
}

namespace {
HttpResponse jsonResponse(int status, const RouteMethods& methods, const RestRsrc& rsrc,
                          std::string body) {
  HttpResponse rsp;
  rsp.status = status;
  rsp.body = std::move(body);
  // Five slots: the content type plus the four headers that restRsrcCors gives.
  rsp.headers.reserve(5);
  rsp.headers.emplace_back("content-type", "application/json");
  for (auto& h : restRsrcCors(methods, rsrc)) rsp.headers.push_back(std::move(h));
  return rsp;
}
}  // namespace

HttpResponse restRspOk(const RouteMethods& methods, const RestRsrc& rsrc, JsonData& data) {
  return jsonResponse(200, methods, rsrc, jsonEncode(data.toJson()));
}

HttpResponse restRspOkEncoded(const RouteMethods& methods, const RestRsrc& rsrc, std::string body) {
  return jsonResponse(200, methods, rsrc, std::move(body));
}

HttpResponse restRspError(const RouteMethods& methods, const RestRsrc& rsrc, JsonData& data) {
  return jsonResponse(500, methods, rsrc, jsonEncode(data.toJson()));
}

HttpResponse restRspErrorStr(const RouteMethods& methods, const RestRsrc& rsrc, std::string message,
                             std::optional<JsonStsId> id) {
  // The record holds the message as its single error-severity status entry, and the answer is a
  // 500.
  auto data = restStsCreate(std::move(message), JsonStsSev::error, id);
  return restRspError(methods, rsrc, *data);
}

bool restIsNotFoundInfo(const JsonData& data) {
  // A missing list, an empty one, or one with two or more entries is not a plain not-found notice;
  // a null first entry also fails.
  if (!data.status || data.status->size() != 1) return false;
  const auto& s = data.status->front();
  return s && s->severity == JsonStsSev::info && s->id == JsonStsId::devNotFound;
}

}  // namespace orv
