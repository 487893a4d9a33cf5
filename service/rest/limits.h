#pragma once
// Named limits of the HTTPS worker. Every value is a setting with a default, not a literal in
// the serving code.
#include <chrono>
#include <cstddef>

namespace orv {

struct ServerLimits {
  // Request line plus headers; a larger header block is answered 431 and ends the connection.
  size_t headerBytes = 8 * 1024;
  // Body of an ordinary (JSON) request; larger bodies are answered 413 and the connection ends.
  size_t jsonBody = 1024 * 1024;
  // Body of an upload route (firmware images). Upload bodies go to a file as they arrive.
  size_t uploadBody = 256 * 1024 * 1024;
  // Connections served at once; further connections wait in the listen queue until one ends.
  int maxConnections = 256;
  // Connections from one client address at once; a further one is closed as soon as it is
  // accepted.
  int maxConnectionsPerAddress = 32;
  // The whole request header must arrive within this time from its first byte (for the first
  // request of a connection: from the connection, TLS handshake included). Not reset by reads.
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(30)};
  // Longest pause allowed while a body is read.
  std::chrono::milliseconds bodyPause{std::chrono::seconds(30)};
  // Bodies must arrive at this rate at least (bytes per second), after a grace period.
  size_t bodyMinRate = 1024;
  std::chrono::milliseconds bodyRateGrace{std::chrono::seconds(10)};
  // A body left unread because its request was answered from its head (refused, too large,
  // upload busy) is read and dropped after the answer for at most this long, so that a client
  // that sends its whole body before it reads gets the answer instead of a connection reset.
  std::chrono::milliseconds unreadBodyLinger{std::chrono::seconds(5)};
  // Longest wait for the next request on a kept-alive connection whose requests carried valid
  // credentials.
  std::chrono::milliseconds idleKeepAlive{std::chrono::seconds(120)};
  // The same for a connection that has not yet sent a request with valid credentials.
  std::chrono::milliseconds idleUnauthenticated{std::chrono::seconds(15)};
  // Native library operations waiting for the native thread (one runs at a time, while the
  // worker serves other requests); a request whose operation would wait beyond this is answered
  // 500 "The adapter library is busy with other requests. Try again later.".
  size_t nativeQueue = 64;
  // Longest pause allowed while a response is written (reset before every write).
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(120)};
};

}  // namespace orv
