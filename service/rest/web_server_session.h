#pragma once
// One HTTP/1.1 connection of the HTTPS worker, as a template over its stream: the worker
// instantiates it for a TLS stream over TCP, the tests for an in-memory stream. Only the worker's
// unit and the connection tests include this header (it brings in Boost.Beast).
//
// Per request: read the header (size limit, absolute deadline), build the HttpRequest, admit it
// (pipeline) before the body is read, read the body within the route's limit and at a minimum
// rate (413 and close when larger; upload bodies go to a file as they arrive), dispatch, write the
// answer. A malformed request is answered 400 "Bad Request" and ends its connection only.
//
// Time limits are deadlines kept by one timer per connection: a deadline that passes closes the
// stream, which ends the pending read or write. Moving a deadline later costs nothing; the timer
// is re-armed only when a deadline moves earlier than the time it waits for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/logger.h"
#include "host/self_metrics.h"
#include "rest/http_types.h"
#include "rest/limits.h"
#include "rest/url_form.h"
#include "rest/web_server.h"

namespace orv {

namespace conn_detail {
namespace beast = boost::beast;
namespace http = beast::http;
using beast::error_code;
using Clock = std::chrono::steady_clock;

inline bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_buffer;
}

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

inline std::string_view trimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Makes `body` send the whole of `file` from its start. The body gets a descriptor of its own
// on the same open file (never the file reopened by name); the answer's copy stays open.
inline void streamFrom(const OpenFile& file, http::file_body::value_type& body, error_code& ec) {
  const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    ec.assign(errno, boost::system::generic_category());
    return;
  }
  beast::file f;
  f.native_handle(fd);  // owned by `f` from here on
  f.seek(0, ec);
  if (ec) return;
  body.reset(std::move(f), ec);
}

// The status line and header block of an answer, as the HTTP toolkit writes them: the
// answer's headers in order (a "content-length" of its own is replaced), then "Connection" when
// the version needs it to say what happens next, then "Content-Length" (absent for answers that
// carry no body by definition).
inline void writeHead(std::string& out, int status, unsigned version, const HeaderList& headers,
                      bool keepAlive, std::optional<uint64_t> contentLength) {
  out.clear();
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  char code[8];
  auto [end, err] = std::to_chars(code, code + sizeof code, status);
  out.append(code, end);
  out += ' ';
  auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    if (iequals(name, "content-length")) continue;
    out += name;
    out += ": ";
    out += trimBlanks(value);
    out += "\r\n";
  }
  if (version >= 11 && !keepAlive) out += "Connection: close\r\n";
  if (version < 11 && keepAlive) out += "Connection: keep-alive\r\n";
  const bool noBody = (status >= 100 && status < 200) || status == 204 || status == 304;
  if (contentLength && !noBody) {
    out += "Content-Length: ";
    auto [e2, err2] = std::to_chars(code, code + sizeof code, *contentLength);
    (void)err2;
    out.append(code, e2);
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace conn_detail

// An upload body in a file of its own: created with mkstemp in the upload folder (mode 0600,
// closed on exec), removed when the object goes.
class UploadFile {
 public:
  static constexpr std::string_view kPrefix = "orvanes-upload-";

  // Creates the file; false (errno set) when it cannot be created.
  bool create(const std::filesystem::path& dir) {
    std::string tmpl = (dir / (std::string(kPrefix) + "XXXXXX")).string();
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    ::fchmod(fd_, 0600);
    path_ = tmpl;
    return true;
  }
  // Appends bytes; false when the file cannot take them.
  bool append(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // Closes the descriptor; the file stays until the object goes.
  void finish() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::filesystem::path& path() const { return path_; }
  UploadFile() = default;
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;
  ~UploadFile() {
    finish();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Removes the upload files a previous run left in `dir` (it ended while receiving one).
  static void removeLeftovers(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(kPrefix) && name.size() == kPrefix.size() + 6) {
        std::error_code rec;
        std::filesystem::remove(entry.path(), rec);
      }
    }
  }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// What the connections of one worker share: the service, the limits, the connection counts and
// the upload slot. Lives on the worker's thread.
class ConnHub {
 public:
  ConnHub(asio::any_io_executor ex, WebService& service, ServerLimits limits,
          std::filesystem::path uploadDir)
      : service(service), limits(limits), uploadDir(std::move(uploadDir)), slotFreed_(ex) {}

  WebService& service;
  const ServerLimits limits;
  const std::filesystem::path uploadDir;
  bool uploadBusy = false;
  bool stopping = false;

  // Waits until fewer than maxConnections connections are open (or the hub stops).
  asio::awaitable<void> waitForSlot() {
    while (active_ >= limits.maxConnections && !stopping) {
      slotFreed_.expires_at(asio::steady_timer::time_point::max());
      co_await slotFreed_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
  // Counts a new connection from `address`; false (not counted) when that address already has
  // maxConnectionsPerAddress open.
  bool enter(const std::string& address) {
    int& n = perAddress_[address];
    if (n >= limits.maxConnectionsPerAddress) {
      if (n == 0) perAddress_.erase(address);
      return false;
    }
    ++n;
    ++active_;
    return true;
  }
  void leave(const std::string& address) {
    auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
    --active_;
    slotFreed_.cancel();
  }
  int active() const { return active_; }
  void stop() {
    stopping = true;
    slotFreed_.cancel();
  }

 private:
  int active_ = 0;
  std::unordered_map<std::string, int> perAddress_;
  asio::steady_timer slotFreed_;
};

// How a connection starts and ends on a stream type; the worker specialises it for TLS.
template <class Stream>
struct StreamOps {
  static asio::awaitable<boost::system::error_code> handshake(Stream&) {
    co_return boost::system::error_code{};
  }
  static asio::awaitable<void> shutdown(Stream&) { co_return; }
  static void close(Stream& s) { boost::beast::get_lowest_layer(s).close(); }
};

// Closes a stream when its current deadline passes.
template <class Stream>
class ConnDeadline : public std::enable_shared_from_this<ConnDeadline<Stream>> {
 public:
  ConnDeadline(Stream& stream, asio::any_io_executor ex) : stream_(stream), timer_(ex) {}

  void set(conn_detail::Clock::time_point when) {
    deadline_ = when;
    if (!armed_ || when < timer_.expiry()) arm();
  }
  void after(std::chrono::milliseconds d) { set(conn_detail::Clock::now() + d); }
  void clear() { deadline_ = conn_detail::Clock::time_point::max(); }
  bool expired() const { return expired_; }
  void stop() {
    stopped_ = true;
    timer_.cancel();
  }

 private:
  void arm() {
    armed_ = true;
    timer_.expires_at(deadline_);
    timer_.async_wait([self = this->shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->stopped_) return;  // re-armed or stopped
      if (conn_detail::Clock::now() >= self->deadline_) {
        self->expired_ = true;
        StreamOps<Stream>::close(self->stream_);
      } else {
        self->arm();
      }
    });
  }

  Stream& stream_;
  asio::steady_timer timer_;
  conn_detail::Clock::time_point deadline_ = conn_detail::Clock::time_point::max();
  bool armed_ = false;
  bool stopped_ = false;
  bool expired_ = false;
};

// Serves one connection until it ends. `remote` is the client's address. The caller has counted
// the connection in `hub` (enter) and uncounts it afterwards.
template <class Stream>
asio::awaitable<void> serveConnection(Stream& stream, ConnHub& hub, std::string remote) {
  using namespace conn_detail;
  const ServerLimits& limits = hub.limits;
  auto deadline = std::make_shared<ConnDeadline<Stream>>(stream, stream.get_executor());
  struct StopDeadline {
    std::shared_ptr<ConnDeadline<Stream>> d;
    ~StopDeadline() { d->stop(); }
  } stopDeadline{deadline};

  // The handshake and the first request's header share one deadline.
  deadline->after(limits.headerTimeout);
  error_code ec = co_await StreamOps<Stream>::handshake(stream);
  if (ec) co_return;  // not TLS (plain HTTP gets no answer), or the client gave up

  beast::flat_buffer buffer;
  std::string head;  // status line and headers of the answer being written
  HttpRequest req;
  req.remoteAddress = std::move(remote);
  bool first = true;
  bool closeGracefully = true;
  bool authenticated = false;

  // Writes the answer (consumed) to the request; false when writing failed.
  auto respond = [&](HttpResponse& res, unsigned version, bool keepAlive,
                     bool isHead) -> asio::awaitable<bool> {
    error_code wec;
    if (res.bodyFile && !isHead) {
      http::response<http::file_body> msg;
      streamFrom(*res.bodyFile, msg.body(), wec);
      if (wec) {
        res = HttpResponse::text(500, "Internal Server Error");
      } else {
        msg.result(static_cast<unsigned>(res.status));
        msg.version(version);
        for (auto& [name, value] : res.headers) msg.insert(name, value);
        msg.keep_alive(keepAlive);
        msg.prepare_payload();
        http::serializer<false, http::file_body> sr{msg};
        while (!sr.is_done()) {
          deadline->after(limits.writeTimeout);
          co_await http::async_write_some(stream, sr,
                                          asio::redirect_error(asio::use_awaitable, wec));
          if (wec) co_return false;
        }
        co_return true;
      }
    }
    uint64_t length = res.body.size();
    if (isHead && res.bodyFile) {
      struct stat st {};
      length = ::fstat(res.bodyFile->fd(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    writeHead(head, res.status, version, res.headers, keepAlive, length);
    deadline->after(limits.writeTimeout);
    // Head and body go out in one gathered write. The sequence must not be a two-element
    // array: Asio's write loop for that shape hands the stream an empty first buffer once the
    // head is out, and Beast's TLS stream then writes nothing and reports success, so the body
    // of a large answer was never sent.
    const auto bufs = boost::beast::buffers_cat(
        asio::buffer(head), asio::buffer(isHead ? std::string_view{} : res.body));
    co_await asio::async_write(stream, bufs, asio::redirect_error(asio::use_awaitable, wec));
    co_return !wec;
  };

  for (;;) {
    if (!first && buffer.size() == 0) {
      // Idle keep-alive: wait for the first bytes of the next request.
      deadline->after(authenticated ? limits.idleKeepAlive : limits.idleUnauthenticated);
      size_t n = co_await stream.async_read_some(buffer.prepare(4096),
                                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        closeGracefully = false;
        break;
      }
      buffer.commit(n);
    }
    if (!first) deadline->after(limits.headerTimeout);  // the whole header from its first byte
    first = false;

    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
    parser.body_limit(boost::none);  // the route's limit is applied once the request is admitted
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (isParseError(ec) && !deadline->expired()) {
        HttpResponse bad = HttpResponse::text(400, "Bad Request");
        co_await respond(bad, 11, false, false);
      } else {
        closeGracefully = ec == http::error::end_of_stream && !deadline->expired();
      }
      break;
    }

    const auto& hdr = parser.get();
    req.method.assign(hdr.method_string().data(), hdr.method_string().size());
    req.target.assign(hdr.target().data(), hdr.target().size());
    size_t count = 0;
    for (const auto& field : hdr) {
      if (count == req.headers.size()) req.headers.emplace_back();
      auto& [name, value] = req.headers[count++];
      auto n = field.name_string();
      name.resize(n.size());
      for (size_t i = 0; i < n.size(); ++i) {
        char c = n[i];
        name[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
      value.assign(field.value().data(), field.value().size());
    }
    req.headers.resize(count);
    req.body.clear();
    req.bodyFile.reset();
    req.route = nullptr;
    req.routeMatched = false;
    req.authenticated = false;
    const unsigned version = hdr.version();
    bool keepAlive = hdr.keep_alive();
    const bool isHead = req.method == "HEAD";

    if (!parseRequestTarget(req.target, req.path, req.query)) {
      HttpResponse bad = HttpResponse::text(400, "Bad Request");
      co_await respond(bad, version, false, isHead);
      break;
    }

    deadline->clear();  // the service's own time is not the client's
    std::optional<HttpResponse> answer;
    SelfRequestScope observe(req.method, answer);  // counted once its answer is written
    try {
      answer = co_await hub.service.admit(req);
    } catch (const std::exception&) {
      answer = HttpResponse::text(500, "Internal Server Error");
      keepAlive = false;
    }
    std::unique_ptr<UploadFile> upload;
    bool holdsUploadSlot = false;
    struct ReleaseSlot {
      ConnHub& hub;
      bool& held;
      ~ReleaseSlot() {
        if (held) hub.uploadBusy = false;
      }
    } releaseSlot{hub, holdsUploadSlot};

    if (answer) {
      // The body of a refused request is not read; the connection ends after the answer.
      if (!parser.is_done()) keepAlive = false;
    } else {
      if (req.authenticated) authenticated = true;
      const bool toFile = hub.service.bodyToFile(req);
      const size_t limit = hub.service.bodyLimit(req);
      if (!parser.is_done() && parser.content_length() && *parser.content_length() > limit) {
        answer = HttpResponse::text(413, "Payload Too Large");
        keepAlive = false;
      } else if (toFile) {
        // One upload at a time; its bytes go to a file as they arrive.
        if (hub.uploadBusy) {
          answer = hub.service.uploadRefused(req, true);
        } else {
          upload = std::make_unique<UploadFile>();
          if (!upload->create(hub.uploadDir)) {
            Logger("").msg("Cannot create an upload file in " + hub.uploadDir.string() + ": " +
                           std::strerror(errno));
            upload.reset();
            answer = hub.service.uploadRefused(req, false);
          } else {
            hub.uploadBusy = true;
            holdsUploadSlot = true;
          }
        }
        if (answer && !parser.is_done()) keepAlive = false;
      }
    }

    if (!answer && !parser.is_done()) {
      if (beast::iequals(hdr[http::field::expect], "100-continue")) {
        // The client waits for this before it sends the body.
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        deadline->after(limits.writeTimeout);
        co_await asio::async_write(stream, asio::buffer(kContinue),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          closeGracefully = false;
          break;
        }
      }
      const size_t limit = hub.service.bodyLimit(req);
      const auto start = Clock::now();
      uint64_t received = 0;
      // After each read: the next pause may not exceed bodyPause, and the body as a whole must
      // keep to bodyMinRate after the grace period.
      auto nextDeadline = [&] {
        auto byRate = start + limits.bodyRateGrace +
                      std::chrono::milliseconds(limits.bodyMinRate == 0
                                                    ? std::chrono::milliseconds::rep(1) << 40
                                                    : received * 1000 / limits.bodyMinRate);
        deadline->set(std::min(Clock::now() + limits.bodyPause, byRate));
      };
      if (upload) {
        http::request_parser<http::buffer_body> body(std::move(parser));
        body.body_limit(limit);
        char chunk[16 * 1024];
        bool writeFailed = false;
        while (!body.is_done()) {
          body.get().body().data = chunk;
          body.get().body().size = sizeof chunk;
          nextDeadline();
          size_t n = co_await http::async_read_some(stream, buffer, body,
                                                    asio::redirect_error(asio::use_awaitable, ec));
          received += n;
          if (ec == http::error::need_buffer) ec = {};
          const size_t got = sizeof chunk - body.get().body().size;
          if (!writeFailed && got > 0 && !upload->append(chunk, got)) writeFailed = true;
          if (ec) break;
        }
        upload->finish();
        if (!ec && writeFailed) {
          answer = hub.service.uploadRefused(req, false);
        } else if (!ec) {
          req.bodyFile = upload->path();
        }
      } else {
        http::request_parser<http::string_body> body(std::move(parser));
        body.body_limit(limit);
        while (!body.is_done()) {
          nextDeadline();
          size_t n = co_await http::async_read_some(stream, buffer, body,
                                                    asio::redirect_error(asio::use_awaitable, ec));
          received += n;
          if (ec) break;
        }
        if (!ec) req.body = std::move(body.get().body());
      }
      if (ec == http::error::body_limit) {
        answer = HttpResponse::text(413, "Payload Too Large");
        keepAlive = false;
      } else if (ec && isParseError(ec) && !deadline->expired()) {
        answer = HttpResponse::text(400, "Bad Request");
        keepAlive = false;
      } else if (ec) {
        closeGracefully = false;
        break;
      }
    }
    deadline->clear();
    if (!answer) {
      try {
        answer = co_await hub.service.dispatch(req);
      } catch (const std::exception&) {
        answer = HttpResponse::text(500, "Internal Server Error");
      }
    }
    upload.reset();  // the handler is done with the file
    if (holdsUploadSlot) {
      hub.uploadBusy = false;
      holdsUploadSlot = false;
    }
    if (!co_await respond(*answer, version, keepAlive, isHead)) {
      closeGracefully = false;
      break;
    }
    if (!keepAlive) break;
  }

  if (closeGracefully && !hub.stopping) {
    deadline->after(std::chrono::seconds(5));
    co_await StreamOps<Stream>::shutdown(stream);
  }
  StreamOps<Stream>::close(stream);
}

}  // namespace orv
