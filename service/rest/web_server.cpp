#include "rest/web_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "rest/tls.h"

namespace orv {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
using beast::error_code;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `in`; with `plusIsBlank` a "+" reads as a blank (query text).
bool percentDecode(std::string_view in, bool plusIsBlank, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      char d = static_cast<char>(hi * 16 + lo);
      if (d == '\0') return false;
      out.push_back(d);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

bool isBeastParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_buffer;
}

HttpResponse badRequest() { return HttpResponse::text(400, "Bad Request"); }

}  // namespace

bool parseRequestTarget(std::string_view target, std::string& path,
                        std::vector<std::pair<std::string, std::string>>& query) {
  query.clear();
  if (target == "*") {
    path = "*";
    return true;
  }
  if (target.empty() || target.front() != '/') return false;
  size_t q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  if (size_t hash = rawPath.find('#'); hash != std::string_view::npos) {
    rawPath = rawPath.substr(0, hash);
  }
  if (!percentDecode(rawPath, false, path)) return false;
  if (q == std::string_view::npos) return true;
  std::string_view rest = target.substr(q + 1);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string name, value;
    if (!percentDecode(item.substr(0, eq), true, name)) return false;
    if (eq != std::string_view::npos && !percentDecode(item.substr(eq + 1), true, value)) {
      return false;
    }
    query.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

struct WebServerWorker::Impl : std::enable_shared_from_this<WebServerWorker::Impl> {
  asio::io_context io{1};
  WebService service;
  ServerLimits limits;
  std::shared_ptr<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  int active = 0;
  std::optional<asio::steady_timer> slotFreed;  // woken when a connection ends
  std::set<beast::tcp_stream*> streams;         // open connections, for stop
  bool stopping = false;
  std::thread thread;

  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> session(tcp::socket socket);
  // Writes `res` (consumed) as the answer to `req`. Callers pass named objects only: GCC 12
  // mishandles temporaries inside co_await expressions.
  asio::awaitable<error_code> respond(Stream& stream, const HttpRequest& req, HttpResponse& res,
                                      unsigned version, bool keepAlive);
  void stop();
};

asio::awaitable<void> WebServerWorker::Impl::acceptLoop() {
  auto self = shared_from_this();
  while (!stopping) {
    while (active >= limits.maxConnections && !stopping) {
      // Further connections wait in the listen queue until one of ours ends.
      slotFreed->expires_at(asio::steady_timer::time_point::max());
      co_await slotFreed->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (stopping) break;
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (stopping || ec == asio::error::operation_aborted || !acceptor->is_open()) break;
      // Out of descriptors or a connection reset before it was accepted: pause briefly.
      asio::steady_timer pause(io, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // Answers go out as soon as they are written: without this, the last segment of a large
    // answer waits for the client's delayed acknowledgement (about 40 ms).
    error_code nodelayEc;
    socket.set_option(asio::ip::tcp::no_delay(true), nodelayEc);
    ++active;
    asio::co_spawn(io, session(std::move(socket)), [self](std::exception_ptr) {
      --self->active;
      if (self->slotFreed) self->slotFreed->cancel();
    });
  }
}

asio::awaitable<error_code> WebServerWorker::Impl::respond(Stream& stream, const HttpRequest& req,
                                                           HttpResponse& res, unsigned version,
                                                           bool keepAlive) {
  auto& lowest = beast::get_lowest_layer(stream);
  error_code ec;
  auto fill = [&](auto& msg) {
    msg.result(static_cast<unsigned>(res.status));
    msg.version(version);
    for (auto& [name, value] : res.headers) msg.insert(name, value);
    msg.keep_alive(keepAlive);
  };
  auto writeAll = [&](auto& msg) -> asio::awaitable<error_code> {
    using Msg = std::decay_t<decltype(msg)>;
    http::serializer<false, typename Msg::body_type, typename Msg::fields_type> sr{msg};
    error_code wec;
    while (!sr.is_done()) {
      lowest.expires_after(limits.writeTimeout);
      co_await http::async_write_some(stream, sr,
                                      asio::redirect_error(asio::use_awaitable, wec));
      if (wec) break;
    }
    co_return wec;
  };

  if (res.bodyFile && req.method != "HEAD") {
    http::response<http::file_body> msg;
    msg.body().open(res.bodyFile->c_str(), beast::file_mode::scan, ec);
    if (ec) {
      res = HttpResponse::text(500, "Internal Server Error");
    } else {
      fill(msg);
      msg.prepare_payload();
      co_return co_await writeAll(msg);
    }
  }
  if (req.method == "HEAD") {
    // The header of the GET answer, without its body.
    uint64_t size = res.body.size();
    if (res.bodyFile) {
      std::error_code fec;
      auto n = std::filesystem::file_size(*res.bodyFile, fec);
      size = fec ? 0 : n;
    }
    http::response<http::empty_body> msg;
    fill(msg);
    msg.content_length(size);
    co_return co_await writeAll(msg);
  }
  http::response<http::string_body> msg;
  fill(msg);
  msg.body() = std::move(res.body);
  msg.prepare_payload();
  co_return co_await writeAll(msg);
}

asio::awaitable<void> WebServerWorker::Impl::session(tcp::socket socket) {
  auto self = shared_from_this();
  std::string remote;
  {
    error_code rec;
    auto ep = socket.remote_endpoint(rec);
    if (!rec) remote = ep.address().to_string();
  }
  Stream stream(std::move(socket), *tls);
  auto& lowest = beast::get_lowest_layer(stream);
  streams.insert(&lowest);
  struct Unregister {
    Impl* impl;
    beast::tcp_stream* s;
    ~Unregister() { impl->streams.erase(s); }
  } unregister{this, &lowest};

  error_code ec;
  lowest.expires_after(limits.headerTimeout);
  co_await stream.async_handshake(ssl::stream_base::server,
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;  // not TLS (plain HTTP gets no answer), or the client gave up

  beast::flat_buffer buffer;
  bool first = true;
  bool closeTls = true;
  for (;;) {
    if (!first && buffer.size() == 0) {
      // Idle keep-alive: wait for the first bytes of the next request.
      lowest.expires_after(limits.idleKeepAlive);
      size_t n = co_await stream.async_read_some(buffer.prepare(4096),
                                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        closeTls = false;
        break;
      }
      buffer.commit(n);
    }
    first = false;

    http::request_parser<http::empty_body> head;
    head.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
    head.body_limit(boost::none);  // the route's limit is applied once the request is admitted
    lowest.expires_after(limits.headerTimeout);
    co_await http::async_read_header(stream, buffer, head,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (isBeastParseError(ec)) {
        HttpRequest none;
        HttpResponse bad = badRequest();
        co_await respond(stream, none, bad, 11, false);
      } else {
        closeTls = ec == http::error::end_of_stream;
      }
      break;
    }

    const auto& hdr = head.get();
    HttpRequest req;
    req.method = std::string(hdr.method_string());
    req.target = std::string(hdr.target());
    req.remoteAddress = remote;
    for (const auto& field : hdr) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      req.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    const unsigned version = hdr.version();
    bool keepAlive = hdr.keep_alive();

    if (!parseRequestTarget(req.target, req.path, req.query)) {
      HttpResponse bad = badRequest();
      co_await respond(stream, req, bad, version, false);
      break;
    }

    std::optional<HttpResponse> answer;
    try {
      answer = co_await service.admit(req);
    } catch (const std::exception&) {
      answer = HttpResponse::text(500, "Internal Server Error");
      keepAlive = false;
    }
    if (answer) {
      // The body of a refused request is not read; the connection ends after the answer.
      if (!head.is_done()) keepAlive = false;
    } else if (!head.is_done()) {
      const size_t limit = service.bodyLimit(req);
      if (head.content_length() && *head.content_length() > limit) {
        answer = HttpResponse::text(413, "Payload Too Large");
        keepAlive = false;
      } else {
        if (beast::iequals(hdr[http::field::expect], "100-continue")) {
          // The client waits for this before it sends the body.
          http::response<http::empty_body> go{http::status::continue_, version};
          lowest.expires_after(limits.writeTimeout);
          co_await http::async_write(stream, go, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) {
            closeTls = false;
            break;
          }
        }
        http::request_parser<http::string_body> body(std::move(head));
        body.body_limit(limit);
        while (!body.is_done()) {
          lowest.expires_after(limits.headerTimeout);
          co_await http::async_read_some(stream, buffer, body,
                                         asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
        }
        if (ec == http::error::body_limit) {
          answer = HttpResponse::text(413, "Payload Too Large");
          keepAlive = false;
        } else if (ec && isBeastParseError(ec)) {
          answer = badRequest();
          keepAlive = false;
        } else if (ec) {
          closeTls = false;
          break;
        } else {
          req.body = std::move(body.get().body());
        }
      }
    }
    if (!answer) {
      try {
        answer = co_await service.dispatch(req);
      } catch (const std::exception&) {
        answer = HttpResponse::text(500, "Internal Server Error");
      }
    }
    ec = co_await respond(stream, req, *answer, version, keepAlive);
    if (ec) {
      closeTls = false;
      break;
    }
    if (!keepAlive) break;
  }

  if (closeTls && !stopping) {
    lowest.expires_after(std::chrono::seconds(5));
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }
  error_code ignored;
  lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
  lowest.socket().close(ignored);
}

void WebServerWorker::Impl::stop() {
  stopping = true;
  error_code ignored;
  if (acceptor) acceptor->close(ignored);
  if (slotFreed) slotFreed->cancel();
  for (auto* s : streams) s->socket().close(ignored);
}

WebServerWorker::WebServerWorker(WebService service, WebServerConfig cfg) {
  auto impl = std::make_shared<Impl>();
  impl->service = std::move(service);
  impl->limits = cfg.limits;
  std::promise<uint16_t> started;
  auto ready = started.get_future();

  impl->thread = std::thread([impl = impl.get(), cfg = std::move(cfg),
                              started = std::move(started)]() mutable {
    if (cfg.loggerConfig) Logger::installConfig(cfg.loggerConfig);
    try {
      impl->tls = serverContextFromP12(cfg.p12Path, cfg.p12Password);
      cfg.p12Password.assign(cfg.p12Password.size(), '\0');
      std::string bind = cfg.bind.empty() || cfg.bind == "any" ? "0.0.0.0" : cfg.bind;
      error_code ec;
      auto address = asio::ip::make_address_v4(bind, ec);
      if (ec) throw std::runtime_error("Cannot listen on " + bind + ": not an IPv4 address.");
      tcp::endpoint ep(address, cfg.port);
      auto where = bind + ":" + std::to_string(cfg.port);
      tcp::acceptor acceptor(impl->io);
      acceptor.open(ep.protocol(), ec);
      if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) acceptor.bind(ep, ec);
      if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (ec) throw std::runtime_error("Cannot listen on " + where + ": " + ec.message() + ".");
      uint16_t port = acceptor.local_endpoint().port();
      impl->acceptor.emplace(std::move(acceptor));
      impl->slotFreed.emplace(impl->io);
      asio::co_spawn(impl->io, impl->acceptLoop(), asio::detached);
      started.set_value(port);
    } catch (...) {
      started.set_exception(std::current_exception());
      return;
    }
    impl->io.run();
    // Release the service on this thread, where it was used.
    impl->service = WebService{};
  });

  try {
    port_ = ready.get();
  } catch (...) {
    impl->thread.join();
    throw;
  }
  impl_ = std::move(impl);
}

WebServerWorker::~WebServerWorker() {
  if (!impl_) return;
  asio::post(impl_->io, [impl = impl_.get()] { impl->stop(); });
  // Sessions end once their sockets are closed; the loop then runs out of work.
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace orv
