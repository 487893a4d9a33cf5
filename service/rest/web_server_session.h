#pragma once
// One HTTP/1.1 session (connection) of the HTTPS worker, as a template over its stream: the
// worker instantiates it for a TLS stream over TCP, the tests for an in-memory stream. Only the
// worker's unit and the session tests include this header (it brings in Boost.Beast).
//
// Per request, in named steps: read the head (size limit, absolute deadline) into the
// HttpRequest, admit it (pipeline) before the body is read, read the body within the route's
// limit and at a minimum rate (413 and close when larger; upload bodies go to a file as they
// arrive), dispatch, respond. A malformed request is answered 400 "Bad Request", a head over
// its size limit 431 "Request Header Fields Too Large"; either ends its session only.
//
// Time limits are deadlines kept by one timer per session: a deadline that passes closes the
// stream, which ends the pending read or write. Moving a deadline later costs nothing; the timer
// is re-armed only when a deadline moves earlier than the time it waits for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/ascii_case.h"
#include "host/logger.h"
#include "host/self_metrics.h"
#include "rest/http_types.h"
#include "rest/limits.h"
#include "rest/session_hub.h"
#include "rest/upload_file.h"
#include "rest/url_form.h"
#include "rest/web_server.h"

namespace orv {

namespace session_detail {
namespace beast = boost::beast;
namespace http = beast::http;
using beast::error_code;
using Clock = std::chrono::steady_clock;

inline bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_buffer;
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
    if (asciiIEquals(name, "content-length")) continue;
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

}  // namespace session_detail

// How a session starts and ends on a stream type; the worker specialises it for TLS.
template <class Stream>
struct StreamOps {
  static asio::awaitable<boost::system::error_code> handshake(Stream&) {
    co_return boost::system::error_code{};
  }
  static asio::awaitable<void> shutdown(Stream&) { co_return; }
  static void close(Stream& s) { boost::beast::get_lowest_layer(s).close(); }
  // The answer about to be written, `bytes` long, is the connection's last.
  static void lastAnswer(Stream&, std::size_t /*bytes*/) {}
};

// Closes a stream when its current deadline passes.
template <class Stream>
class SessionDeadline : public std::enable_shared_from_this<SessionDeadline<Stream>> {
 public:
  SessionDeadline(Stream& stream, asio::any_io_executor ex) : stream_(stream), timer_(ex) {}

  void set(session_detail::Clock::time_point when) {
    deadline_ = when;
    if (!armed_ || when < timer_.expiry()) arm();
  }
  void after(std::chrono::milliseconds d) { set(session_detail::Clock::now() + d); }
  void clear() { deadline_ = session_detail::Clock::time_point::max(); }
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
      if (session_detail::Clock::now() >= self->deadline_) {
        self->expired_ = true;
        StreamOps<Stream>::close(self->stream_);
      } else {
        self->arm();
      }
    });
  }

  Stream& stream_;
  asio::steady_timer timer_;
  session_detail::Clock::time_point deadline_ = session_detail::Clock::time_point::max();
  bool armed_ = false;
  bool stopped_ = false;
  bool expired_ = false;
};

// One session: its stream, the request being served and the steps that serve it.
template <class Stream>
class Session {
  using error_code = session_detail::error_code;
  using Clock = session_detail::Clock;
  using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

 public:
  Session(Stream& stream, SessionHub& hub, std::string remote)
      : stream_(stream),
        hub_(hub),
        limits_(hub.limits),
        deadline_(std::make_shared<SessionDeadline<Stream>>(stream, stream.get_executor())),
        remote_(remote) {
    req_.remoteAddress = std::move(remote);
    head_.reserve(512);  // a status line and headers of the usual size without regrowing
  }
  ~Session() {
    deadline_->stop();
    uncount();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves requests until the session ends.
  asio::awaitable<void> run() {
    // The handshake and the first request's head share one deadline.
    deadline_->after(limits_.headerTimeout);
    error_code ec = co_await StreamOps<Stream>::handshake(stream_);
    if (ec) co_return;  // not TLS (plain HTTP gets no answer), or the client gave up
    bool first = true;
    for (;;) {
      if (!first && buffer_.size() == 0 && !co_await awaitNextRequest()) break;
      if (!first) deadline_->after(limits_.headerTimeout);  // the whole head from its first byte
      first = false;
      if (!co_await serveRequest()) break;
    }
    // No more requests: the client's share of connections is free again before the TLS close,
    // so a client that reconnects as soon as its last answer arrives is not refused.
    uncount();
    if (closeGracefully_ && !hub_.stopping) {
      deadline_->after(std::chrono::seconds(5));
      co_await StreamOps<Stream>::shutdown(stream_);
    }
    StreamOps<Stream>::close(stream_);
  }

 private:
  // What one request's steps agreed on.
  struct Exchange {
    unsigned version = 11;
    bool keepAlive = true;
    bool isHead = false;
    std::optional<HttpResponse> answer;
    std::unique_ptr<UploadFile> upload;
  };

  // Idle keep-alive: waits for the first bytes of the next request. False when the session ends.
  asio::awaitable<bool> awaitNextRequest() {
    deadline_->after(authenticated_ ? limits_.idleKeepAlive : limits_.idleUnauthenticated);
    error_code ec;
    size_t n = co_await stream_.async_read_some(buffer_.prepare(4096),
                                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      closeGracefully_ = false;
      co_return false;
    }
    buffer_.commit(n);
    co_return true;
  }

  // One request from its head to its answer; false when the session ends after it.
  asio::awaitable<bool> serveRequest() {
    namespace http = boost::beast::http;
    HeadParser parser;
    Exchange x;
    if (!co_await readHead(parser, x)) co_return false;

    deadline_->clear();                               // the service's own time is not the client's
    SelfRequestScope observe(req_.method, x.answer);  // counted once its answer is written
    try {
      x.answer = co_await hub_.service.admit(req_);
    } catch (const std::exception&) {
      x.answer = HttpResponse::text(500, "Internal Server Error");
      x.keepAlive = false;
    }
    bool holdsUploadSlot = false;
    struct ReleaseSlot {
      SessionHub& hub;
      bool& held;
      ~ReleaseSlot() {
        if (held) hub.uploadBusy = false;
      }
    } releaseSlot{hub_, holdsUploadSlot};

    if (x.answer) {
      // The body of a refused request is not read; the session ends after the answer.
      if (!parser.is_done()) x.keepAlive = false;
    } else {
      if (req_.authenticated) authenticated_ = true;
      prepareBody(parser, x, holdsUploadSlot);
    }
    // Answered from the head alone: the body, if any, is still on its way.
    const bool bodyUnread = x.answer && !parser.is_done();
    if (!x.answer && !parser.is_done() && !co_await readBody(parser, x)) co_return false;

    deadline_->clear();
    if (!x.answer) {
      try {
        x.answer = co_await hub_.service.dispatch(req_);
      } catch (const std::exception&) {
        x.answer = HttpResponse::text(500, "Internal Server Error");
      }
    }
    x.upload.reset();  // the handler is done with the file
    if (holdsUploadSlot) {
      hub_.uploadBusy = false;
      holdsUploadSlot = false;
    }
    if (!co_await respond(*x.answer, x.version, x.keepAlive, x.isHead)) {
      closeGracefully_ = false;
      co_return false;
    }
    if (bodyUnread) co_await dropUnreadBody(parser);
    co_return x.keepAlive;
  }

  // After an answer given from the request's head: reads what the client still sends of the
  // body and drops it, within the body's own limit and a short time, then the session closes as
  // usual. Closing with unread bytes would reset the connection, and a client that sends its
  // whole body before it reads (browsers' uploads do) would lose the answer.
  asio::awaitable<void> dropUnreadBody(HeadParser& head) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    const size_t limit = hub_.service.bodyLimit(req_);
    if (hub_.stopping) co_return;
    if (head.content_length() && *head.content_length() > limit) co_return;  // answered 413
    http::request_parser<http::buffer_body> body(std::move(head));
    body.body_limit(limit);
    const auto until = Clock::now() + limits_.unreadBodyLinger;
    char chunk[16 * 1024];
    error_code ec;
    while (!body.is_done() && Clock::now() < until) {
      body.get().body().data = chunk;
      body.get().body().size = sizeof chunk;
      deadline_->set(std::min(Clock::now() + limits_.bodyPause, until));
      co_await http::async_read_some(stream_, buffer_, body,
                                     asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::need_buffer) ec = {};
      if (ec) break;
    }
    deadline_->clear();
    // Whatever the client sent, the session ends; a body not wholly read makes a plain close.
    if (!body.is_done() || deadline_->expired()) closeGracefully_ = false;
  }

  // Reads the head into req_; answers a malformed one. False when the session ends.
  asio::awaitable<bool> readHead(HeadParser& parser, Exchange& x) {
    namespace http = boost::beast::http;
    parser.header_limit(static_cast<std::uint32_t>(limits_.headerBytes));
    parser.body_limit(boost::none);  // the route's limit is applied once the request is admitted
    error_code ec;
    co_await http::async_read_header(stream_, buffer_, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (session_detail::isParseError(ec) && !deadline_->expired()) {
        HttpResponse bad = ec == http::error::header_limit
                               ? HttpResponse::text(431, "Request Header Fields Too Large")
                               : HttpResponse::text(400, "Bad Request");
        co_await respond(bad, 11, false, false);
      } else {
        closeGracefully_ = ec == http::error::end_of_stream && !deadline_->expired();
      }
      co_return false;
    }

    const auto& hdr = parser.get();
    req_.method.assign(hdr.method_string().data(), hdr.method_string().size());
    req_.target.assign(hdr.target().data(), hdr.target().size());
    size_t count = 0;
    for (const auto& field : hdr) {
      if (count == req_.headers.size()) req_.headers.emplace_back();
      auto& [name, value] = req_.headers[count++];
      auto n = field.name_string();
      name.resize(n.size());
      for (size_t i = 0; i < n.size(); ++i) name[i] = asciiLower(n[i]);
      value.assign(field.value().data(), field.value().size());
    }
    req_.headers.resize(count);
    req_.body.clear();
    req_.bodyFile.reset();
    req_.route = nullptr;
    req_.routeMatched = false;
    req_.routeValues.clear();
    req_.authenticated = false;
    req_.user.clear();
    req_.role = Role::none;
    req_.auditFacts.clear();
    x.version = hdr.version();
    x.keepAlive = hdr.keep_alive();
    x.isHead = req_.method == "HEAD";

    if (!parseRequestTarget(req_.target, req_.path, req_.query)) {
      HttpResponse bad = HttpResponse::text(400, "Bad Request");
      co_await respond(bad, x.version, false, x.isHead);
      co_return false;
    }
    co_return true;
  }

  // For an admitted request: refuses a body over the route's limit, and gives an upload body
  // its file and the worker's one upload slot (or the answer that refuses it).
  void prepareBody(HeadParser& parser, Exchange& x, bool& holdsUploadSlot) {
    const bool toFile = hub_.service.bodyToFile(req_);
    const size_t limit = hub_.service.bodyLimit(req_);
    if (!parser.is_done() && parser.content_length() && *parser.content_length() > limit) {
      x.answer = HttpResponse::text(413, "Payload Too Large");
      x.keepAlive = false;
      return;
    }
    if (!toFile) return;
    // One upload at a time; its bytes go to a file as they arrive.
    if (hub_.uploadBusy) {
      x.answer = hub_.service.uploadRefused(req_, true);
    } else {
      x.upload = std::make_unique<UploadFile>();
      if (!x.upload->create(hub_.uploadDir)) {
        Logger("").msg("Cannot create an upload file in " + hub_.uploadDir.string() + ": " +
                       std::strerror(errno));
        x.upload.reset();
        x.answer = hub_.service.uploadRefused(req_, false);
      } else {
        hub_.uploadBusy = true;
        holdsUploadSlot = true;
      }
    }
    if (x.answer && !parser.is_done()) x.keepAlive = false;
  }

  // Reads the body into req_ (or its upload file), within the route's limit and rate; a body
  // that breaks them is answered. False when the session ends.
  asio::awaitable<bool> readBody(HeadParser& parser, Exchange& x) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    error_code ec;
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      // The client waits for this before it sends the body.
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      deadline_->after(limits_.writeTimeout);
      co_await asio::async_write(stream_, asio::buffer(kContinue),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        closeGracefully_ = false;
        co_return false;
      }
    }
    const size_t limit = hub_.service.bodyLimit(req_);
    const auto start = Clock::now();
    uint64_t received = 0;
    // After each read: the next pause may not exceed bodyPause, and the body as a whole must
    // keep to bodyMinRate after the grace period.
    auto nextDeadline = [&] {
      auto byRate = start + limits_.bodyRateGrace +
                    std::chrono::milliseconds(limits_.bodyMinRate == 0
                                                  ? std::chrono::milliseconds::rep(1) << 40
                                                  : received * 1000 / limits_.bodyMinRate);
      deadline_->set(std::min(Clock::now() + limits_.bodyPause, byRate));
    };
    if (x.upload) {
      http::request_parser<http::buffer_body> body(std::move(parser));
      body.body_limit(limit);
      char chunk[16 * 1024];
      bool writeFailed = false;
      while (!body.is_done()) {
        body.get().body().data = chunk;
        body.get().body().size = sizeof chunk;
        nextDeadline();
        size_t n = co_await http::async_read_some(stream_, buffer_, body,
                                                  asio::redirect_error(asio::use_awaitable, ec));
        received += n;
        if (ec == http::error::need_buffer) ec = {};
        const size_t got = sizeof chunk - body.get().body().size;
        if (!writeFailed && got > 0 && !x.upload->append(chunk, got)) writeFailed = true;
        if (ec) break;
      }
      x.upload->finish();
      if (!ec && writeFailed) {
        x.answer = hub_.service.uploadRefused(req_, false);
      } else if (!ec) {
        req_.bodyFile = x.upload->path();
      }
    } else {
      http::request_parser<http::string_body> body(std::move(parser));
      body.body_limit(limit);
      while (!body.is_done()) {
        nextDeadline();
        size_t n = co_await http::async_read_some(stream_, buffer_, body,
                                                  asio::redirect_error(asio::use_awaitable, ec));
        received += n;
        if (ec) break;
      }
      if (!ec) req_.body = std::move(body.get().body());
    }
    if (ec == http::error::body_limit) {
      x.answer = HttpResponse::text(413, "Payload Too Large");
      x.keepAlive = false;
    } else if (ec && session_detail::isParseError(ec) && !deadline_->expired()) {
      x.answer = HttpResponse::text(400, "Bad Request");
      x.keepAlive = false;
    } else if (ec) {
      closeGracefully_ = false;
      co_return false;
    }
    co_return true;
  }

  // Writes the answer (consumed) to the request; false when writing failed.
  asio::awaitable<bool> respond(HttpResponse& res, unsigned version, bool keepAlive, bool isHead) {
    namespace http = boost::beast::http;
    error_code wec;
    if (res.bodyFile && !isHead) {
      http::response<http::file_body> msg;
      session_detail::streamFrom(*res.bodyFile, msg.body(), wec);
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
          deadline_->after(limits_.writeTimeout);
          co_await http::async_write_some(stream_, sr,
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
    session_detail::writeHead(head_, res.status, version, res.headers, keepAlive, length);
    if (!keepAlive) {
      StreamOps<Stream>::lastAnswer(stream_, head_.size() + (isHead ? 0 : res.body.size()));
    }
    deadline_->after(limits_.writeTimeout);
    // Head and body go out in one gathered write. The sequence must not be a two-element
    // array: Asio's write loop for that shape hands the stream an empty first buffer once the
    // head is out, and a stream that writes only from its first buffer then writes nothing and
    // reports success, so the body of a large answer is never sent.
    const auto bufs = boost::beast::buffers_cat(
        asio::buffer(head_), asio::buffer(isHead ? std::string_view{} : res.body));
    co_await asio::async_write(stream_, bufs, asio::redirect_error(asio::use_awaitable, wec));
    co_return !wec;
  }

  Stream& stream_;
  SessionHub& hub_;
  const ServerLimits& limits_;
  std::shared_ptr<SessionDeadline<Stream>> deadline_;
  boost::beast::flat_buffer buffer_;
  std::string head_;  // status line and headers of the answer being written
  HttpRequest req_;
  bool closeGracefully_ = true;
  bool authenticated_ = false;
  std::string remote_;   // the client's address, as counted in the hub
  bool counted_ = true;  // still counted among the client's connections

  void uncount() {
    if (!counted_) return;
    counted_ = false;
    hub_.leave(remote_);
  }
};

// Serves one session until it ends. `remote` is the client's address. The caller has counted
// the session in `hub` (enter); the session uncounts itself (leave) once it serves no more
// requests, or when it ends otherwise.
template <class Stream>
asio::awaitable<void> serveSession(Stream& stream, SessionHub& hub, std::string remote) {
  Session<Stream> session(stream, hub, std::move(remote));
  co_await session.run();
}

}  // namespace orv
