#include "rest/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace orv {

// OpenSSL's I/O on the socket: send and receive, never a signal for a peer that has gone (the
// worker may run in a process that does not ignore SIGPIPE). Records smaller than a full one are
// collected first (the stream sends them at its next stop), up to kCollectBytes.
struct TlsSocketBio {
  int fd = -1;
  bool eof = false;       // the peer has closed its side
  int lastErrno = 0;      // of the last failed send or receive
  std::vector<char> collected;  // written by OpenSSL, not sent yet
  SSL* ssl = nullptr;           // the connection it serves
};

namespace {

// A record this large (a full one, or nearly) is sent as it comes, not copied.
constexpr std::size_t kSendAsItIs = 16 * 1024;
// At most this much waits to be sent; more is sent first.
constexpr std::size_t kCollectBytes = 32 * 1024;

TlsSocketBio& socketOf(BIO* b) { return *static_cast<TlsSocketBio*>(BIO_get_data(b)); }

// Sends what is collected; true once all of it is out (lastErrno tells why not).
bool flushCollected(TlsSocketBio& s) {
  std::size_t sent = 0;
  while (sent < s.collected.size()) {
    const ssize_t n =
        ::send(s.fd, s.collected.data() + sent, s.collected.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      s.lastErrno = errno;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  if (sent == s.collected.size()) {
    std::vector<char>().swap(s.collected);  // an idle connection holds no buffer
    return true;
  }
  s.collected.erase(s.collected.begin(), s.collected.begin() + static_cast<std::ptrdiff_t>(sent));
  return false;
}

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

int bioWrite(BIO* b, const char* data, int len) {
  auto& s = socketOf(b);
  BIO_clear_retry_flags(b);
  if (data == nullptr || len <= 0) return 0;
  const auto size = static_cast<std::size_t>(len);
  if (!s.collected.empty() && s.collected.size() + size > kCollectBytes && !flushCollected(s)) {
    if (wouldBlock(s.lastErrno)) BIO_set_retry_write(b);
    return -1;
  }
  if (!s.collected.empty() || size < kSendAsItIs) {
    if (s.collected.empty()) s.collected.reserve(std::max<std::size_t>(size, 2048));
    s.collected.insert(s.collected.end(), data, data + size);
    return len;
  }
  ssize_t n;
  do {
    n = ::send(s.fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    s.lastErrno = errno;
    if (wouldBlock(errno)) BIO_set_retry_write(b);
    return -1;
  }
  return static_cast<int>(n);
}

int bioRead(BIO* b, char* data, int len) {
  auto& s = socketOf(b);
  BIO_clear_retry_flags(b);
  if (data == nullptr || len <= 0) return 0;
  // During the handshake, a peer that has not had our flight yet is waiting for it: no receive
  // is tried (the stream sends the flight and waits for the socket instead).
  if (!s.collected.empty() && SSL_in_init(s.ssl)) {
    BIO_set_retry_read(b);
    return -1;
  }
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
      return 1;  // the stream sends what is collected before it waits for the peer
    case BIO_CTRL_WPENDING:
      return static_cast<long>(socketOf(b).collected.size());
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
  error_code ignored;
  if (socket_.is_open() && !bio_->collected.empty()) flushCollected(*bio_);
  socket_.close(ignored);
}

TlsStream::Sent TlsStream::sendCollected(error_code& ec) {
  if (bio_->collected.empty() || flushCollected(*bio_)) return Sent::all;
  if (wouldBlock(bio_->lastErrno)) return Sent::wouldBlock;
  ec.assign(bio_->lastErrno, boost::system::system_category());
  return Sent::failed;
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
