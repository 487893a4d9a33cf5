#pragma once
// Named limits of the HTTPS worker. Every value is a setting with a default, not a literal in
// the serving code.
#include <chrono>
#include <cstddef>

namespace orv {

struct ServerLimits {
  // Request line plus headers; a larger header block is a bad request and ends the connection.
  size_t headerBytes = 8 * 1024;
  // Body of an ordinary (JSON) request; larger bodies are answered 413 and the connection ends.
  size_t jsonBody = 1024 * 1024;
  // Body of an upload route (firmware images).
  size_t uploadBody = 256 * 1024 * 1024;
  // Connections served at once; further connections wait in the listen queue until one ends.
  int maxConnections = 256;
  // Longest pause allowed while the TLS handshake, a request's header or its body is read.
  std::chrono::seconds headerTimeout{30};
  // Longest wait for the next request on a kept-alive connection.
  std::chrono::seconds idleKeepAlive{120};
  // Longest pause allowed while a response is written (reset before every write).
  std::chrono::seconds writeTimeout{120};
};

}  // namespace orv
