#pragma once
// The small request and response types that the HTTP layer hands to the router, the middleware
// and the handlers. Handlers, records and backends never see Boost.Beast.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

namespace asio = boost::asio;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;                                        // "GET", "POST", "HEAD", "OPTIONS"
  std::string target;                                        // as received, with the query
  std::string path;                                          // percent-decoded path
  std::vector<std::pair<std::string, std::string>> query;    // decoded, in request order
  HeaderList headers;                                        // names in lower case, in order
  std::string body;                                          // the request body, once read
  std::optional<std::filesystem::path> bodyFile;             // large bodies spooled to a file
  std::vector<std::string> params;                           // placeholder values, pattern order
  std::string remoteAddress;

  // The first header of that name (case-insensitive), or absent.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // in the order they are sent
  std::string body;
  // When set, the body is streamed from this file (downloads).
  std::optional<std::filesystem::path> bodyFile;

  static HttpResponse text(int status, std::string body);
};

using HttpHandler = std::function<asio::awaitable<HttpResponse>(HttpRequest&)>;

}  // namespace orv
