#include "rest/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <stdexcept>

namespace orv {

// OpenSSL's I/O on the socket: send and receive, never a signal for a peer that has gone (the
// worker may run in a process that does not ignore SIGPIPE).
struct TlsSocketBio {
  int fd = -1;
  bool eof = false;       // the peer has closed its side
  int lastErrno = 0;      // of the last failed send or receive
};

namespace {

TlsSocketBio& socketOf(BIO* b) { return *static_cast<TlsSocketBio*>(BIO_get_data(b)); }

int bioWrite(BIO* b, const char* data, int len) {
  auto& s = socketOf(b);
  BIO_clear_retry_flags(b);
  ssize_t n;
  do {
    n = ::send(s.fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    s.lastErrno = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return -1;
  }
  return static_cast<int>(n);
}

int bioRead(BIO* b, char* data, int len) {
  auto& s = socketOf(b);
  BIO_clear_retry_flags(b);
  if (data == nullptr || len <= 0) return 0;
  ssize_t n;
  do {
    n = ::recv(s.fd, data, static_cast<size_t>(len), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    s.lastErrno = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
    return -1;
  }
  if (n == 0) s.eof = true;
  return static_cast<int>(n);
}

long bioCtrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is held back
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
    : socket_(std::move(socket)), bio_(std::make_unique<TlsSocketBio>()) {
  bio_->fd = socket_.native_handle();
  BIO* bio = BIO_new(socketMethod());
  ssl_ = bio ? SSL_new(ctx) : nullptr;
  if (ssl_ == nullptr) {
    BIO_free(bio);
    throw std::runtime_error("OpenSSL cannot set up a connection.");
  }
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
      if (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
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
