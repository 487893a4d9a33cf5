#pragma once
// The HTTPS worker: one thread with its own io_context that serves the REST API over TLS, one
// coroutine per connection. The worker becomes the sole owner of the service it is given; the
// starting thread no longer touches it.
//
// Per connection: TLS handshake, then the requests of the connection (web_server_session.h).
// Connections are counted per client address; one over the limit is closed as it is accepted.
#include <cstddef>
#include <cstdint>
#include <filesystem>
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

struct WebServerConfig {
  // IPv4 or IPv6 address; empty or "any" means every IPv4 address, "::" every address of both
  // families where the host allows it.
  std::string bind = "0.0.0.0";
  uint16_t port = 40501;  // 0 takes a free port (tests)
  ServerLimits limits;
  std::string p12Path;      // the PKCS#12 file with certificate chain and key
  std::string p12Password;  // its password; never logged
  // Where upload bodies are spooled; empty: the service's temporary folder. Upload files left
  // there by an earlier run are removed when the worker starts.
  std::filesystem::path uploadDir;
  std::shared_ptr<LoggerConfig> loggerConfig;  // installed on the worker; empty keeps the current
};

// The worker. Construction starts the thread and returns once it listens; when it cannot (the
// certificate file is missing or unreadable, the password is wrong, the address or port cannot
// be bound) the thread has ended and the constructor throws std::runtime_error whose message
// says why.
class WebServerWorker {
 public:
  // `service` is used on the worker's thread only and released there.
  WebServerWorker(std::shared_ptr<WebService> service, WebServerConfig cfg);
  // Stops listening, closes every connection and joins the thread. The service itself never
  // does this (it serves until killed); tests do.
  ~WebServerWorker();
  WebServerWorker(const WebServerWorker&) = delete;
  WebServerWorker& operator=(const WebServerWorker&) = delete;

  // The port the worker listens on.
  uint16_t port() const { return port_; }

  // Reads the certificate file again (same path and password) for the connections accepted
  // from now on; open connections keep the certificate they started with. When the file cannot
  // be used the current certificate stays and the reason is logged. True when the new
  // certificate is in use. Callable from any thread.
  bool reloadCertificate();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace orv
