#include "rest/web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "host/host_env.h"
#include "host/mem_trim.h"
#include "rest/tls.h"
#include "rest/tls_stream.h"
#include "rest/web_server_session.h"

namespace orv {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = TlsStream;
using beast::error_code;

// TLS connections: handshake and close_notify around the requests.
template <>
struct StreamOps<Stream> {
  static asio::awaitable<error_code> handshake(Stream& s) {
    error_code ec;
    co_await s.async_handshake(asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }
  // Our close_notify; the caller then closes the socket.
  static asio::awaitable<void> shutdown(Stream& s) {
    error_code ec;
    co_await s.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }
  static void close(Stream& s) { s.close(); }
  static void lastAnswer(Stream& s, std::size_t bytes) { s.lastAnswer(bytes); }
};

// Connections accepted one after another before the worker turns to its open connections. Kept
// small: each new connection brings a handshake (the costliest step of all), and requests of
// connections already open should not wait behind many of them (with 16, a burst of new
// connections tripled the slowest answers' time, and served fewer connections a second).
constexpr int kAcceptInARow = 2;

// The client's address as text: an IPv4 client of a listener on "::" (an IPv4-mapped address)
// as the IPv4 address it is, so it counts as the same client as on an IPv4 listener.
std::string peerAddress(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    const asio::ip::address_v6 v6(bytes, in6.sin6_scope_id);
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    return v6.to_string();
  }
  const auto& in4 = reinterpret_cast<const sockaddr_in&>(from);
  return asio::ip::address_v4(ntohl(in4.sin_addr.s_addr)).to_string();
}

// Tells Asio what it cannot know of a descriptor handed to it from accept4: it is non-blocking
// already, and it is no duplicate of another descriptor. Otherwise Asio switches it to
// non-blocking once more before its first wait, and removes it from its epoll set before closing
// it (closing a descriptor without duplicates removes it by itself): two system calls a
// connection. A descriptor that a child process started meanwhile still holds until its exec
// (close-on-exec) may bring a stray wake-up, which every wait here takes in its stride.
struct AcceptedSocket : tcp::socket {
  static void adopt(tcp::socket& s) {
#if !defined(BOOST_ASIO_HAS_IOCP) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
    namespace ops = asio::detail::socket_ops;
    auto& impl = (s.*(&AcceptedSocket::impl_)).get_implementation();
    impl.state_ = static_cast<ops::state_type>((impl.state_ | ops::internal_non_blocking) &
                                               ~ops::possible_dup);
#endif
  }
};

struct WebServerWorker::Impl : std::enable_shared_from_this<WebServerWorker::Impl> {
  // One thread runs it, and only that thread uses its sockets (others post to it): no locking
  // per socket operation.
  asio::io_context io{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  std::shared_ptr<WebService> service;
  std::optional<SessionHub> hub;
  std::optional<tcp::acceptor> acceptor;
  tcp protocol = tcp::v4();   // the acceptor's, and so its connections'
  std::set<Stream*> streams;  // open connections, for stop
  std::thread thread;
  // Returns freed memory to the system once no connection is open (see trimWhenIdle).
  asio::steady_timer trimTimer{io};
  bool trimArmed = false;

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

  // Called when the last connection has ended: a second later, if no connection is open then,
  // what the connections allocated goes back to the system (TLS buffers of a burst of new
  // connections stay resident in the allocator otherwise). At most one trim a second, and the
  // end of every burst is followed by one.
  void trimWhenIdle() {
    if (trimArmed || (hub && hub->stopping)) return;
    trimArmed = true;
    trimTimer.expires_after(std::chrono::seconds(1));
    trimTimer.async_wait([this, self = shared_from_this()](const error_code& ec) {
      trimArmed = false;
      if (!ec && streams.empty()) memTrim();
    });
  }
};

asio::awaitable<void> WebServerWorker::Impl::acceptLoop() {
  auto self = shared_from_this();
  // Connections are taken from the listen queue without waiting for as long as it holds any, so
  // a burst of new connections costs one wake-up instead of one each; once it is empty, the loop
  // waits until the queue is readable again.
  error_code nonBlockingEc;
  acceptor->non_blocking(true, nonBlockingEc);
  int inARow = 0;
  while (!hub->stopping) {
    // Further connections wait in the listen queue until one of ours ends.
    co_await hub->waitForSlot();
    if (hub->stopping) break;
    // The connection comes non-blocking from the accept call itself (no separate switch), and
    // with the peer's address (no separate look-up).
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const int fd = ::accept4(acceptor->native_handle(), reinterpret_cast<sockaddr*>(&from),
                             &fromLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    error_code ec;
    tcp::socket socket(io);
    if (fd < 0) {
      ec.assign(errno, boost::system::system_category());
    } else {
      socket.assign(protocol, fd, ec);
      if (ec) {
        ::close(fd);
      } else {
        AcceptedSocket::adopt(socket);
      }
    }
    if (ec == asio::error::interrupted || ec == asio::error::connection_aborted) continue;
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      inARow = 0;
      auto [waitEc] = co_await acceptor->async_wait(tcp::acceptor::wait_read,
                                                    asio::as_tuple(asio::use_awaitable));
      if (waitEc && (hub->stopping || !acceptor->is_open())) break;
      continue;
    }
    if (ec) {
      if (hub->stopping || ec == asio::error::operation_aborted || !acceptor->is_open()) break;
      // Out of descriptors or a connection reset before it was accepted: pause briefly.
      asio::steady_timer pause(io, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    std::string remote = peerAddress(from);
    bool admitted = hub->enter(remote);
    if (!admitted) {
      // A session of this client that has just written its last answer may not have run to
      // its end yet (its completion is queued behind us) while the client already connects
      // again: let the queued work run once, then count again.
      co_await asio::post(io, asio::use_awaitable);
      admitted = hub->enter(remote);
    }
    if (admitted) {
      // Answers go out as soon as they are written: without this, the last segment of a large
      // answer waits for the client's delayed acknowledgement (about 40 ms).
      error_code nodelayEc;
      socket.set_option(asio::ip::tcp::no_delay(true), nodelayEc);
      // The session uncounts itself in the hub when it stops serving requests.
      asio::co_spawn(io, session(std::move(socket), currentTls(), remote), asio::detached);
    } else {
      // That client already holds its share of connections.
      error_code ignored;
      socket.close(ignored);
    }
    // After a run of accepted connections, the open ones get their turn.
    if (++inARow == kAcceptInARow) {
      inARow = 0;
      co_await asio::post(io, asio::use_awaitable);
    }
  }
}

asio::awaitable<void> WebServerWorker::Impl::session(tcp::socket socket,
                                                     std::shared_ptr<ssl::context> ctx,
                                                     std::string remote) {
  auto self = shared_from_this();
  // The connection keeps the context it started with, whatever a reload does meanwhile.
  std::optional<Stream> tlsStream;
  try {
    tlsStream.emplace(std::move(socket), ctx->native_handle());
  } catch (const std::exception& e) {
    Logger("").msg(std::string("Refused a connection: ") + e.what());
    hub->leave(remote);
    co_return;
  }
  Stream& stream = *tlsStream;
  streams.insert(&stream);
  struct Unregister {
    Impl* impl;
    Stream* s;
    ~Unregister() {
      impl->streams.erase(s);
      if (impl->streams.empty()) impl->trimWhenIdle();
    }
  } unregister{this, &stream};
  auto serve = serveSession(stream, *hub, std::move(remote));
  co_await std::move(serve);
}

void WebServerWorker::Impl::stop() {
  error_code ignored;
  if (hub) hub->stop();
  if (acceptor) acceptor->close(ignored);
  trimTimer.cancel();
  for (auto* s : streams) s->close();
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
          auto address = asio::ip::make_address(bind, ec);
          if (ec) throw std::runtime_error("Cannot listen on " + bind + ": not an IP address.");
          tcp::endpoint ep(address, cfg.port);
          auto where = (address.is_v6() ? "[" + bind + "]" : bind) + ":" + std::to_string(cfg.port);
          tcp::acceptor acceptor(impl->io);
          acceptor.open(ep.protocol(), ec);
          impl->protocol = ep.protocol();
          // "::" serves both families where the host allows it (IPv4 clients as mapped
          // addresses); a given IPv6 address serves its own family only.
          if (!ec && address.is_v6()) {
            error_code familiesEc;  // where the host refuses, IPv6 clients only
            acceptor.set_option(asio::ip::v6_only(!address.is_unspecified()), familiesEc);
          }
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
