#pragma once
// The HTTPS worker: one thread with its own io_context that serves the REST API over TLS, one
// coroutine per connection. The worker becomes the sole owner of the service it is given; the
// starting thread no longer touches it.
//
// Per connection: TLS handshake, read the request header (header limit), build an HttpRequest,
// run the pipeline (admit) before the body is read, read the body within the route's limit
// (413 and close when larger), dispatch, write the response. The stream's timeout is reset
// before every read and write. A malformed request is answered 400 "Bad Request" and ends its
// connection only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/logger.h"
#include "rest/http_types.h"
#include "rest/limits.h"

namespace orv {

// What the worker calls for each request. The functions run on the worker's thread only.
struct WebService {
  // The pipeline: runs after the header and before the body is read; a response ends the
  // request with it, absent passes it on.
  std::function<asio::awaitable<std::optional<HttpResponse>>(HttpRequest&)> admit;
  // The largest body accepted for an admitted request.
  std::function<size_t(const HttpRequest&)> bodyLimit;
  // Routes a request whose body has been read.
  HttpHandler dispatch;
  // Keeps alive whatever the functions above use (the server object); released on the
  // worker's thread.
  std::shared_ptr<void> owner;
};

struct WebServerConfig {
  std::string bind = "0.0.0.0";  // IPv4 address; empty or "any" means every address
  uint16_t port = 40501;         // 0 takes a free port (tests)
  ServerLimits limits;
  std::string p12Path;      // the PKCS#12 file with certificate chain and key
  std::string p12Password;  // its password; never logged
  std::shared_ptr<LoggerConfig> loggerConfig;  // installed on the worker; empty keeps the current
};

// The worker. Construction starts the thread and returns once it listens; when it cannot (the
// certificate file is missing or unreadable, the password is wrong, the address or port cannot
// be bound) the thread has ended and the constructor throws std::runtime_error whose message
// says why.
class WebServerWorker {
 public:
  WebServerWorker(WebService service, WebServerConfig cfg);
  // Stops listening, closes every connection and joins the thread. The service itself never
  // does this (it serves until killed); tests do.
  ~WebServerWorker();
  WebServerWorker(const WebServerWorker&) = delete;
  WebServerWorker& operator=(const WebServerWorker&) = delete;

  // The port the worker listens on.
  uint16_t port() const { return port_; }

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

// Splits a request target into its percent-decoded path and its query parameters (names and
// values decoded, "+" read as a blank), in request order. False when the target is not a path
// ("/..." or "*"), or holds a bad percent escape or an encoded NUL.
bool parseRequestTarget(std::string_view target, std::string& path,
                        std::vector<std::pair<std::string, std::string>>& query);

}  // namespace orv
