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
#include <mutex>
#include <set>
#include <thread>

#include "host/host_env.h"
#include "rest/tls.h"
#include "rest/web_server_session.h"

namespace orv {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
using beast::error_code;

// TLS connections: handshake and close_notify around the requests.
template <>
struct StreamOps<Stream> {
  static asio::awaitable<error_code> handshake(Stream& s) {
    error_code ec;
    co_await s.async_handshake(ssl::stream_base::server,
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }
  static asio::awaitable<void> shutdown(Stream& s) {
    error_code ec;
    co_await s.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }
  static void close(Stream& s) {
    error_code ignored;
    beast::get_lowest_layer(s).socket().close(ignored);
  }
};

struct WebServerWorker::Impl : std::enable_shared_from_this<WebServerWorker::Impl> {
  asio::io_context io{1};
  std::shared_ptr<WebService> service;
  std::optional<ConnHub> hub;
  std::optional<tcp::acceptor> acceptor;
  std::set<beast::tcp_stream*> streams;  // open connections, for stop
  std::thread thread;

  // The TLS context new connections use; replaced by reloadCertificate from any thread.
  std::mutex tlsMutex;
  std::shared_ptr<ssl::context> tls;
  std::string p12Path;
  std::string p12Password;

  std::shared_ptr<ssl::context> currentTls() {
    std::lock_guard lock(tlsMutex);
    return tls;
  }

  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<ssl::context> ctx,
                                std::string remote);
  void stop();
};

asio::awaitable<void> WebServerWorker::Impl::acceptLoop() {
  auto self = shared_from_this();
  while (!hub->stopping) {
    // Further connections wait in the listen queue until one of ours ends.
    co_await hub->waitForSlot();
    if (hub->stopping) break;
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (hub->stopping || ec == asio::error::operation_aborted || !acceptor->is_open()) break;
      // Out of descriptors or a connection reset before it was accepted: pause briefly.
      asio::steady_timer pause(io, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    error_code rec;
    auto ep = socket.remote_endpoint(rec);
    std::string remote = rec ? std::string() : ep.address().to_string();
    if (!hub->enter(remote)) {
      // That client already holds its share of connections.
      error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Answers go out as soon as they are written: without this, the last segment of a large
    // answer waits for the client's delayed acknowledgement (about 40 ms).
    error_code nodelayEc;
    socket.set_option(asio::ip::tcp::no_delay(true), nodelayEc);
    asio::co_spawn(io, session(std::move(socket), currentTls(), remote),
                   [self, remote](std::exception_ptr) { self->hub->leave(remote); });
  }
}

asio::awaitable<void> WebServerWorker::Impl::session(tcp::socket socket,
                                                     std::shared_ptr<ssl::context> ctx,
                                                     std::string remote) {
  auto self = shared_from_this();
  // The connection keeps the context it started with, whatever a reload does meanwhile.
  Stream stream(std::move(socket), *ctx);
  auto& lowest = beast::get_lowest_layer(stream);
  streams.insert(&lowest);
  struct Unregister {
    Impl* impl;
    beast::tcp_stream* s;
    ~Unregister() { impl->streams.erase(s); }
  } unregister{this, &lowest};
  auto serve = serveConnection(stream, *hub, std::move(remote));
  co_await std::move(serve);
}

void WebServerWorker::Impl::stop() {
  error_code ignored;
  if (hub) hub->stop();
  if (acceptor) acceptor->close(ignored);
  for (auto* s : streams) s->socket().close(ignored);
}

WebServerWorker::WebServerWorker(std::shared_ptr<WebService> service, WebServerConfig cfg) {
  auto impl = std::make_shared<Impl>();
  impl->service = std::move(service);
  impl->p12Path = cfg.p12Path;
  impl->p12Password = cfg.p12Password;
  cfg.p12Password.assign(cfg.p12Password.size(), '\0');
  std::promise<uint16_t> started;
  auto ready = started.get_future();

  impl->thread = std::thread(
      [impl = impl.get(), cfg = std::move(cfg), started = std::move(started)]() mutable {
        if (cfg.loggerConfig) Logger::installConfig(cfg.loggerConfig);
        try {
          impl->tls = serverContextFromP12(impl->p12Path, impl->p12Password);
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
          std::filesystem::path uploadDir =
              cfg.uploadDir.empty() ? std::filesystem::path(hostEnv().tmpDir) : cfg.uploadDir;
          UploadFile::removeLeftovers(uploadDir);
          impl->hub.emplace(impl->io.get_executor(), *impl->service, cfg.limits, uploadDir);
          asio::co_spawn(impl->io, impl->acceptLoop(), asio::detached);
          started.set_value(port);
        } catch (...) {
          started.set_exception(std::current_exception());
          return;
        }
        impl->io.run();
        // Release the service on this thread, where it was used.
        impl->hub.reset();
        impl->service.reset();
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
  impl_->p12Password.assign(impl_->p12Password.size(), '\0');
}

bool WebServerWorker::reloadCertificate() {
  if (!impl_) return false;
  Logger log;
  try {
    auto fresh = serverContextFromP12(impl_->p12Path, impl_->p12Password);
    {
      std::lock_guard lock(impl_->tlsMutex);
      impl_->tls = std::move(fresh);
    }
    log.msg("Reloaded the certificate from " + impl_->p12Path + ".");
    return true;
  } catch (const std::exception& e) {
    log.msg(std::string("Keeping the current certificate: ") + e.what());
    return false;
  }
}

}  // namespace orv
