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

#include "rest/access.h"
#include "rest/route_values.h"

namespace orv {

namespace asio = boost::asio;

struct Route;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;                                      // "GET", "POST", "HEAD", "OPTIONS"
  std::string target;                                      // as received, with the query
  std::string path;                                        // percent-decoded path
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in request order
  HeaderList headers;                                      // names in lower case, in order
  std::string body;                                        // the request body, once read
  std::optional<std::filesystem::path> bodyFile;           // upload bodies, spooled to a file
  std::string remoteAddress;
  // The route that serves the request, matched once when the request is admitted (null: none).
  const Route* route = nullptr;
  bool routeMatched = false;
  // The values of the matched route's placeholders, handed on to the handler.
  RouteValues routeValues;
  // Set by the authentication middleware when the request carried valid credentials: the user
  // they name and the role that user has now.
  bool authenticated = false;
  std::string user;
  Role role = Role::none;
  // What a handler tells the audit trail about its change beyond the record's values (a firmware
  // image's "File", "Size" and "Sha256", a profile's "Profile"). Never a secret.
  std::vector<std::pair<std::string, std::string>> auditFacts;

  // The first header of that name (case-insensitive), or absent.
  std::optional<std::string_view> header(std::string_view name) const;
};

// An open file descriptor, closed with the object. Shared by a response and whoever opened and
// checked the file, so the bytes sent come from the file that passed the checks, whatever lies
// at its path by then.
class OpenFile {
 public:
  explicit OpenFile(int fd) noexcept : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // in the order they are sent
  std::string body;
  // When set, the body is streamed from this open file, from its start (downloads); a HEAD
  // answer gives its length.
  std::shared_ptr<const OpenFile> bodyFile;

  static HttpResponse text(int status, std::string body);
};

using HttpHandler = std::function<asio::awaitable<HttpResponse>(HttpRequest&)>;

// What the HTTPS worker calls for each request, on the worker's thread only.
class WebService {
 public:
  virtual ~WebService() = default;
  // The pipeline: runs after the header and before the body is read; a response ends the
  // request with it, absent passes it on.
  virtual asio::awaitable<std::optional<HttpResponse>> admit(HttpRequest& req) = 0;
  // The largest body accepted for an admitted request.
  virtual size_t bodyLimit(const HttpRequest& req) const = 0;
  // True when the request's body goes to a file (req.bodyFile) rather than into memory; such
  // requests are served one at a time.
  virtual bool bodyToFile(const HttpRequest& req) const { return false; }
  // The answer to a body-to-file request while another one is served (`busy`), or when its
  // file cannot be written.
  virtual HttpResponse uploadRefused(const HttpRequest& req, bool busy) const {
    return HttpResponse::text(503, "Service Unavailable");
  }
  // Routes a request whose body has been read.
  virtual asio::awaitable<HttpResponse> dispatch(HttpRequest& req) = 0;
};

}  // namespace orv
