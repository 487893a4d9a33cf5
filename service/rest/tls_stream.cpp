#include "rest/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <stdexcept>

namespace orv {

// OpenSSL's I/O on the socket: receives, and hands what OpenSSL writes to the send policy,
// which sends it to the socket as it decides. Never a signal for a peer that has gone (the
// worker may run in a process that does not ignore SIGPIPE).
struct TlsSocketBio final : TlsSendTarget {
  explicit TlsSocketBio(int socketFd) : fd(socketFd), out(*this) {}
  long send(const char* data, std::size_t size) override {
    return ::send(fd, data, size, MSG_NOSIGNAL);
  }

  int fd;
  TlsSendPolicy out;
  bool eof = false;    // the peer has closed its side
  int lastErrno = 0;   // of the last failed send or receive
  SSL* ssl = nullptr;  // the connection it serves
};

namespace {

TlsSocketBio& socketOf(BIO* b) {
  return *static_cast<TlsSocketBio*>(BIO_get_data(b));
}

bool wouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK;
}

int bioWrite(BIO* b, const char* data, int len) {
  auto& s = socketOf(b);
  BIO_clear_retry_flags(b);
  if (data == nullptr || len <= 0) return 0;
  int err = 0;
  const long n = s.out.record(data, static_cast<std::size_t>(len), err);
  if (n < 0) {
    s.lastErrno = err;
    if (wouldBlock(err)) BIO_set_retry_write(b);
    return -1;
  }
  return static_cast<int>(n);
}

int bioRead(BIO* b, char* data, int len) {
  auto& s = socketOf(b);
  BIO_clear_retry_flags(b);
  if (data == nullptr || len <= 0) return 0;
  if (!s.out.mayReceive(SSL_in_init(s.ssl) != 0)) {
    BIO_set_retry_read(b);  // the stream sends the flight and waits for the socket instead
    return -1;
  }
  ssize_t n;
  do {
    n = ::recv(s.fd, data, static_cast<size_t>(len), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    s.lastErrno = errno;
    if (wouldBlock(errno)) BIO_set_retry_read(b);
    return -1;
  }
  if (n == 0) s.eof = true;
  return static_cast<int>(n);
}

long bioCtrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;  // the send policy decides when collected bytes go out
    case BIO_CTRL_WPENDING:
      return static_cast<long>(socketOf(b).out.pending());
    case BIO_CTRL_EOF:
      return socketOf(b).eof ? 1 : 0;
    default:
      return 0;
  }
}

const BIO_METHOD* socketMethod() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orv socket");
    if (m == nullptr || BIO_meth_set_write(m, bioWrite) != 1 ||
        BIO_meth_set_read(m, bioRead) != 1 || BIO_meth_set_ctrl(m, bioCtrl) != 1) {
      throw std::runtime_error("OpenSSL cannot make the socket I/O method.");
    }
    return m;
  }();
  return method;
}

}  // namespace

TlsStream::TlsStream(asio::ip::tcp::socket socket, SSL_CTX* ctx)
    : socket_(std::move(socket)), bio_(std::make_unique<TlsSocketBio>(socket_.native_handle())) {
  BIO* bio = BIO_new(socketMethod());
  ssl_ = bio ? SSL_new(ctx) : nullptr;
  if (ssl_ == nullptr) {
    BIO_free(bio);
    throw std::runtime_error("OpenSSL cannot set up a connection.");
  }
  bio_->ssl = ssl_;
  BIO_set_data(bio, bio_.get());
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);  // one reference, owned by the connection
  SSL_set_accept_state(ssl_);
  // Writes may end after a record; a repeated write may come from a buffer that moved; idle
  // connections hold no record buffers; a read takes whatever the socket has at once (fewer
  // system calls for the records of a handshake).
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                         SSL_MODE_RELEASE_BUFFERS);
  SSL_set_read_ahead(ssl_, 1);
}

TlsStream::~TlsStream() {
  SSL_free(ssl_);  // the socket stays open until its own destructor: the BIO does not own it
}

void TlsStream::close() {
  if (socket_.is_open()) {
    int ignored = 0;
    bio_->out.at(TlsSendPolicy::Moment::closing, ignored);
  }
  error_code ignored;
  socket_.close(ignored);
}

void TlsStream::lastAnswer(std::size_t bytes) {
  bio_->out.lastAnswer(bytes);
}

TlsStream::Wait TlsStream::advance(Operation& op) {
  using Phase = Operation::Phase;
  using Sent = TlsSendPolicy::Sent;
  int err = 0;
  for (;;) {
    if (op.phase == Phase::done) return Wait::none;
    if (!socket_.is_open()) {
      op.result = asio::error::bad_descriptor;
      op.phase = Phase::done;
      continue;
    }
    switch (op.phase) {
      case Phase::call: {
        std::size_t n = 0;
        beforeCall();
        const int r = callOpenSsl(op, n);
        const int savedErrno = errno;
        if (r > 0) {
          op.moved = n;
          op.phase = Phase::finish;
          break;
        }
        switch (next(r, savedErrno, op.result)) {
          case Next::wantWrite:  // the socket took no more of its records
            return Wait::writable;
          case Next::wantRead:
            op.phase = Phase::sendBeforeWait;
            break;
          case Next::done:  // failed: an alert OpenSSL wrote about it goes out if it can at once
            bio_->out.at(TlsSendPolicy::Moment::closing, err);
            op.phase = Phase::done;
            break;
        }
        break;
      }
      case Phase::sendBeforeWait:
      case Phase::finish: {
        const bool beforeWait = op.phase == Phase::sendBeforeWait;
        const auto moment = beforeWait ? TlsSendPolicy::Moment::beforeWait : op.doneMoment();
        switch (bio_->out.at(moment, err)) {
          case Sent::wouldBlock:
            return Wait::writable;
          case Sent::failed:
            op.result.assign(err, boost::system::system_category());
            op.phase = Phase::done;
            break;
          case Sent::all:
            op.phase = beforeWait ? Phase::call : Phase::done;
            if (beforeWait) return Wait::readable;
            break;
        }
        break;
      }
      case Phase::done:
        break;
    }
  }
}

int TlsStream::callOpenSsl(Operation& op, std::size_t& n) {
  switch (op.call) {
    case Operation::Call::handshake:
      return SSL_do_handshake(ssl_);
    case Operation::Call::read:
      if (op.size == 0) return 1;
      return SSL_read_ex(ssl_, op.into, op.size, &n);
    case Operation::Call::write:
      if (!op.gathered.empty())
        return SSL_write_ex(ssl_, op.gathered.data(), op.gathered.size(), &n);
      if (op.size == 0) return 1;
      return SSL_write_ex(ssl_, op.from, op.size, &n);
    case Operation::Call::shutdown: {
      int r = SSL_shutdown(ssl_);
      if (r == 0) r = SSL_shutdown(ssl_);
      return r;
    }
  }
  return -1;
}

void TlsStream::beforeCall() {
  ERR_clear_error();
  errno = 0;
  bio_->lastErrno = 0;
}

TlsStream::Next TlsStream::next(int result, int savedErrno, error_code& ec) {
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return Next::wantRead;
    case SSL_ERROR_WANT_WRITE:
      return Next::wantWrite;
    case SSL_ERROR_ZERO_RETURN:
      ec = asio::error::eof;  // the peer's close_notify
      return Next::done;
    case SSL_ERROR_SYSCALL: {
      const int err = bio_->lastErrno != 0 ? bio_->lastErrno : savedErrno;
      if (err != 0 && !bio_->eof) {
        ec.assign(err, boost::system::system_category());
      } else {
        ec = asio::ssl::error::stream_truncated;
      }
      return Next::done;
    }
    case SSL_ERROR_SSL: {
      const unsigned long e = ERR_peek_last_error();
      if (ERR_GET_LIB(e) == ERR_LIB_SSL &&
          ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ec = asio::ssl::error::stream_truncated;  // closed without close_notify
      } else {
        ec.assign(static_cast<int>(e), asio::error::get_ssl_category());
      }
      return Next::done;
    }
    default:
      ec = asio::ssl::error::unspecified_system_error;
      return Next::done;
  }
}

}  // namespace orv
