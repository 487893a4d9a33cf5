#pragma once
// A TLS connection straight on its TCP socket, the way event-driven servers run TLS: OpenSSL
// reads and writes the non-blocking socket itself, and an operation OpenSSL cannot finish yet
// waits until the socket is readable or writable, then calls OpenSSL again. Nothing sits
// between OpenSSL and the socket: no buffer pair, no copy of the bytes, no operation object
// per layer.
//
// Meets Asio's and Beast's asynchronous read and write stream requirements. At most one read
// and one write at a time (a session reads and writes in turn). Once the socket is closed
// (by `close`, a deadline or the worker's stop) every operation, pending or new, ends with an
// error and OpenSSL is not called again: the descriptor's number may already belong to another
// connection.
//
// What OpenSSL writes is collected and sent in as few system calls (and TCP segments) as the
// exchange allows: before the stream waits for the peer, at the end of a write or shutdown, and
// whenever more than 32 KiB would gather. A handshake's session tickets thus go out with the
// first answer when its request is already there, and a closing answer with the close_notify
// after it (`holdUntilShutdown`). A full record goes to the socket as it is, without a copy.
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <vector>

#include "rest/http_types.h"

namespace orv {

// The socket as OpenSSL's I/O object sees it (defined with the stream).
struct TlsSocketBio;

class TlsStream {
 public:
  using executor_type = asio::any_io_executor;
  using error_code = boost::system::error_code;

  // A server-side connection on `socket` (open, non-blocking) with the settings of `ctx`.
  // Throws std::runtime_error when OpenSSL cannot set it up (out of memory).
  TlsStream(asio::ip::tcp::socket socket, SSL_CTX* ctx);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  asio::ip::tcp::socket& socket() { return socket_; }
  SSL* native_handle() { return ssl_; }
  // Closes the socket, after one try (without waiting) to send what is still collected.
  void close();

  // What the next writes collect stays until the shutdown: the last answer of a connection and
  // its close_notify go out together. Meant for answers the socket takes at once (a few KiB).
  void holdUntilShutdown() { holdUntilShutdown_ = true; }

  // The server's side of the handshake.
  template <class Token>
  auto async_handshake(Token&& token) {
    return run([](SSL* ssl, std::size_t&) { return SSL_do_handshake(ssl); }, false,
               std::forward<Token>(token));
  }

  // Reads decrypted bytes into the first non-empty buffer. The peer's close_notify ends the
  // stream with asio::error::eof; a connection that ends without one, with
  // asio::ssl::error::stream_truncated.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    asio::mutable_buffer into;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      if (asio::buffer_size(*it) > 0) {
        into = *it;
        break;
      }
    }
    return run(
        [into](SSL* ssl, std::size_t& n) {
          if (into.size() == 0) return 1;
          return SSL_read_ex(ssl, into.data(), into.size(), &n);
        },
        false, std::forward<Token>(token));
  }

  // Writes from the buffers; small buffers in a row (an answer's head and body) go out together
  // in one record instead of a record each. The gathered copy lives as long as the write.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    auto it = asio::buffer_sequence_begin(buffers);
    const auto end = asio::buffer_sequence_end(buffers);
    while (it != end && asio::buffer_size(*it) == 0) ++it;
    asio::const_buffer from;
    if (it != end) from = *it;
    auto next = it;
    if (next != end) ++next;
    while (next != end && asio::buffer_size(*next) == 0) ++next;
    if (next == end || from.size() >= kRecordBytes) {
      return run(
          [from](SSL* ssl, std::size_t& n) {
            if (from.size() == 0) return 1;
            return SSL_write_ex(ssl, from.data(), from.size(), &n);
          },
          !holdUntilShutdown_, std::forward<Token>(token));
    }
    std::vector<char> gathered;
    gathered.reserve(std::min(asio::buffer_size(buffers), kRecordBytes));
    for (; it != end && gathered.size() < kRecordBytes; ++it) {
      const auto* p = static_cast<const char*>((*it).data());
      gathered.insert(gathered.end(), p,
                      p + std::min(asio::buffer_size(*it), kRecordBytes - gathered.size()));
    }
    return run(
        [gathered = std::move(gathered)](SSL* ssl, std::size_t& n) {
          return SSL_write_ex(ssl, gathered.data(), gathered.size(), &n);
        },
        !holdUntilShutdown_, std::forward<Token>(token));
  }

  // Sends our close_notify, then (unless the peer's counts as received already) reads until the
  // peer's arrives, discarding what comes before it.
  template <class Token>
  auto async_shutdown(Token&& token) {
    holdUntilShutdown_ = false;
    return run(
        [](SSL* ssl, std::size_t&) {
          int r = SSL_shutdown(ssl);
          if (r == 0) r = SSL_shutdown(ssl);
          return r;
        },
        true, std::forward<Token>(token));
  }

 private:
  // Plain text gathered for one record.
  static constexpr std::size_t kRecordBytes = 16 * 1024;

  enum class Next { done, wantRead, wantWrite };
  // Clears what an earlier call left behind (OpenSSL's error queue, errno, the socket's error).
  void beforeCall();
  // What the OpenSSL call that returned `result` asks for; `ec` is set when it failed.
  // `savedErrno` is errno right after the call.
  Next next(int result, int savedErrno, error_code& ec);
  enum class Sent { all, wouldBlock, failed };
  // Sends what is collected; `ec` is set when sending failed.
  Sent sendCollected(error_code& ec);

  // Calls `step` (an OpenSSL call: > 0 when done, `n` the bytes it moved) until it is done or
  // fails, waiting for the socket in between; what was collected is sent before each wait for
  // the peer and, when `sendAtEnd`, before completing. Completes with (error, bytes).
  template <class Step, class Token>
  auto run(Step step, bool sendAtEnd, Token&& token) {
    return asio::async_compose<Token, void(error_code, std::size_t)>(
        [this, step = std::move(step), sendAtEnd, started = false, ready = false, calling = true,
         want = Next::done, result = error_code{},
         moved = std::size_t{0}](auto& self, error_code waitEc = {}) mutable {
          if (ready) {  // completion posted from the initiation
            self.complete(result, moved);
            return;
          }
          const bool first = !started;
          started = true;
          if (waitEc) {
            self.complete(waitEc, 0);
            return;
          }
          for (;;) {
            if (!socket_.is_open()) {
              result = asio::error::bad_descriptor;
              break;
            }
            if (calling) {
              std::size_t n = 0;
              beforeCall();
              const int r = step(ssl_, n);
              const int savedErrno = errno;
              if (r > 0) {
                moved = n;
                want = Next::done;
              } else {
                want = next(r, savedErrno, result);
                if (want == Next::wantWrite) {  // the socket took no more of its records
                  socket_.async_wait(asio::ip::tcp::socket::wait_write, std::move(self));
                  return;
                }
                if (result) {  // an alert OpenSSL wrote about it goes out if it can at once
                  error_code ignored;
                  sendCollected(ignored);
                  break;
                }
              }
              calling = false;
            }
            if (want == Next::wantRead || sendAtEnd) {
              const Sent sent = sendCollected(result);
              if (sent == Sent::wouldBlock) {
                socket_.async_wait(asio::ip::tcp::socket::wait_write, std::move(self));
                return;
              }
              if (sent == Sent::failed) break;
            }
            if (want == Next::wantRead) {
              calling = true;
              socket_.async_wait(asio::ip::tcp::socket::wait_read, std::move(self));
              return;
            }
            break;
          }
          if (first) {
            // Never complete from within the initiating call.
            ready = true;
            asio::post(socket_.get_executor(), std::move(self));
          } else {
            self.complete(result, moved);
          }
        },
        token, socket_);
  }

  asio::ip::tcp::socket socket_;
  SSL* ssl_ = nullptr;
  std::unique_ptr<TlsSocketBio> bio_;
  bool holdUntilShutdown_ = false;
};

}  // namespace orv
