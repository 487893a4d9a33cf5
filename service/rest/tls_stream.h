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
// What OpenSSL writes is collected and sent in as few system calls as the exchange allows;
// TlsSendPolicy (tls_send_policy.h) decides when. The stream only tells it where an operation
// stands: done, or about to wait for the peer.
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <vector>

#include "rest/http_types.h"
#include "rest/tls_send_policy.h"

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

  // The connection's last answer, `bytes` long, is written next (the send policy may keep a
  // small one for the close_notify that follows it).
  void lastAnswer(std::size_t bytes);

  // The server's side of the handshake.
  template <class Token>
  auto async_handshake(Token&& token) {
    return start(Operation(Operation::Call::handshake), std::forward<Token>(token));
  }

  // Reads decrypted bytes into the first non-empty buffer. The peer's close_notify ends the
  // stream with asio::error::eof; a connection that ends without one, with
  // asio::ssl::error::stream_truncated.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    Operation op(Operation::Call::read);
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      if (asio::buffer_size(*it) > 0) {
        op.into = static_cast<char*>((*it).data());
        op.size = asio::buffer_size(*it);
        break;
      }
    }
    return start(std::move(op), std::forward<Token>(token));
  }

  // Writes from the buffers; small buffers in a row (an answer's head and body) go out together
  // in one record instead of a record each. The gathered copy lives as long as the write.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    constexpr std::size_t kRecord = TlsSendPolicy::kRecordBytes;
    Operation op(Operation::Call::write);
    auto it = asio::buffer_sequence_begin(buffers);
    const auto end = asio::buffer_sequence_end(buffers);
    while (it != end && asio::buffer_size(*it) == 0) ++it;
    if (it != end) {
      op.from = static_cast<const char*>((*it).data());
      op.size = asio::buffer_size(*it);
    }
    auto next = it;
    if (next != end) ++next;
    while (next != end && asio::buffer_size(*next) == 0) ++next;
    if (next != end && op.size < kRecord) {
      op.gathered.reserve(std::min(asio::buffer_size(buffers), kRecord));
      for (; it != end && op.gathered.size() < kRecord; ++it) {
        const auto* p = static_cast<const char*>((*it).data());
        op.gathered.insert(op.gathered.end(), p,
                           p + std::min(asio::buffer_size(*it), kRecord - op.gathered.size()));
      }
    }
    return start(std::move(op), std::forward<Token>(token));
  }

  // Sends our close_notify. The peer's close_notify is awaited (and whatever else it still
  // sends discarded) only when bytes from it wait unread: a socket closed with unread data
  // answers the peer with a reset, which can destroy an answer the client has not read yet.
  // Otherwise the close is lazy, as common HTTPS servers do it: a client that asked to close
  // sends nothing more, and waiting for its alert would cost one more wake-up and read.
  template <class Token>
  auto async_shutdown(Token&& token) {
    error_code ec;
    if (socket_.is_open() && socket_.available(ec) == 0 && !ec) {
      SSL_set_shutdown(ssl_, SSL_get_shutdown(ssl_) | SSL_RECEIVED_SHUTDOWN);
    }
    return start(Operation(Operation::Call::shutdown), std::forward<Token>(token));
  }

 private:
  // One operation of the stream and where it stands.
  struct Operation {
    enum class Call { handshake, read, write, shutdown };
    enum class Phase {
      call,            // OpenSSL is called (again)
      sendBeforeWait,  // OpenSSL needs the peer: what is collected goes out, then the wait
      finish,          // OpenSSL is done: what is collected goes out if the policy says so
      done,            // the operation completes with `result` and `moved`
    };
    explicit Operation(Call c) : call(c) {}
    // Where the stream stands for the send policy once OpenSSL is done.
    TlsSendPolicy::Moment doneMoment() const {
      switch (call) {
        case Call::handshake:
          return TlsSendPolicy::Moment::handshakeDone;
        case Call::read:
          return TlsSendPolicy::Moment::readDone;
        case Call::write:
          return TlsSendPolicy::Moment::writeDone;
        case Call::shutdown:
          break;
      }
      return TlsSendPolicy::Moment::shutdownDone;
    }

    Call call;
    char* into = nullptr;        // a read's buffer
    const char* from = nullptr;  // a write's buffer, unless gathered
    std::size_t size = 0;        // of `into` or `from`
    std::vector<char> gathered;  // a write's small buffers in a row, copied into one record
    Phase phase = Phase::call;
    bool initiated = false;  // the initiating call has returned
    error_code result;
    std::size_t moved = 0;  // bytes read or written
  };
  // What an operation waits for before it goes on; `none` when it is done.
  enum class Wait { none, readable, writable };

  // Runs `op` as far as it goes without waiting.
  Wait advance(Operation& op);
  // The OpenSSL call of `op` (> 0 when done, `n` the bytes it moved).
  int callOpenSsl(Operation& op, std::size_t& n);
  // Clears what an earlier call left behind (OpenSSL's error queue, errno, the socket's error).
  void beforeCall();
  enum class Next { done, wantRead, wantWrite };
  // What the OpenSSL call that returned `result` asks for; `ec` is set when it failed.
  // `savedErrno` is errno right after the call.
  Next next(int result, int savedErrno, error_code& ec);

  // Runs `op` to its end, waiting for the socket in between. Completes with (error, bytes),
  // never from within this call.
  template <class Token>
  auto start(Operation op, Token&& token) {
    return asio::async_compose<Token, void(error_code, std::size_t)>(
        [this, op = std::move(op)](auto& self, error_code waitEc = {}) mutable {
          const bool initiating = !op.initiated;
          op.initiated = true;
          if (waitEc && op.phase != Operation::Phase::done) {
            op.result = waitEc;
            op.moved = 0;
            op.phase = Operation::Phase::done;
          }
          switch (advance(op)) {
            case Wait::readable:
              socket_.async_wait(asio::ip::tcp::socket::wait_read, std::move(self));
              return;
            case Wait::writable:
              socket_.async_wait(asio::ip::tcp::socket::wait_write, std::move(self));
              return;
            case Wait::none:
              break;
          }
          if (initiating) {
            asio::post(socket_.get_executor(), std::move(self));
          } else {
            self.complete(op.result, op.moved);
          }
        },
        token, socket_);
  }

  asio::ip::tcp::socket socket_;
  SSL* ssl_ = nullptr;
  std::unique_ptr<TlsSocketBio> bio_;
};

}  // namespace orv
