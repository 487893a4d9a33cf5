/*
 * Runs the SSDP responder. It combines a per-source rate limiter with Impl, which owns the sockets
 * and answers searches. start opens one socket per address pair from UpnpSocketCfg::getIpParams,
 * joins the group and passes each received packet to answer, which filters it and sends
 * upnpSearchAnswer back to the sender. A failed socket hands over a replacement, which is swapped
 * into the list under the mutex. stop empties the list and sets stopped, so a replacement arriving
 * later is abandoned.
 */
#include "ssdp/upnp_server.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <iostream>
#include <mutex>

#include "ssdp/upnp_socket.h"

namespace orv {

namespace asio = boost::asio;

// Token bucket per source: a new source starts with kBurst = 8 tokens, each answer spends one, and
// time refills kPerSecond = 2 per second up to 8. Eight searches at once pass, the ninth is
// refused, and one more passes half a second later.
bool UpnpRateLimit::allow(const std::string& source, Clock::time_point now) {
  auto it = buckets_.find(source);
  if (it == buckets_.end()) {
    if (buckets_.size() >= kMaxSources) {
      // Forget the source that was heard from least recently.
      auto oldest = buckets_.begin();
      for (auto b = buckets_.begin(); b != buckets_.end(); ++b)
        if (b->second.last < oldest->second.last) oldest = b;
      buckets_.erase(oldest);
    }
    it = buckets_.emplace(source, Bucket{kBurst, now}).first;
  }
  Bucket& b = it->second;
  const double elapsed = std::chrono::duration<double>(now - b.last).count();
  // The max keeps a `now` earlier than the last call from draining tokens.
  b.tokens = std::min(kBurst, b.tokens + std::max(0.0, elapsed) * kPerSecond);
  b.last = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

struct UpnpServer::Impl : std::enable_shared_from_this<UpnpServer::Impl> {
  // urnMin and urnMax are the same URN, so every compatible search is answered with version 1.
  Impl(asio::io_context& ioIn, UpnpServerConfig cfgIn)
      : io(ioIn),
        cfg(std::move(cfgIn)),
        usn(UpnpUsn::fromRestCfg()),
        urnMax(UpnpUrn::fromRestCfg()),
        urnMin(UpnpUrn::fromRestCfg()),
        tokens(UpnpTokens::fromRestCfg(cfg.product, cfg.productVersion)) {}

  void log(const std::string& line) const {
    if (cfg.log) {
      cfg.log(line);
    } else {
      std::cout << line << std::endl;
    }
  }

  void start() {
    for (const UpnpIpParams& params :
         UpnpSocketCfg::getIpParams(cfg.port, cfg.multicastGroup, cfg.srcAddr)) {
      initSocket(UpnpSocket::create(io, UpnpSocketCfg::fromIpParams(params)));
    }
  }

  void stop() {
    // The list is swapped out and stopped is set under the lock; the sockets are then abandoned
    // outside it, which also ends any pending rebind retry.
    std::vector<std::shared_ptr<UpnpSocket>> old;
    {
      std::lock_guard lock(mutex);
      old.swap(sockets);
      stopped = true;
    }
    for (auto& socket : old) socket->abandon();
  }

  void initSocket(std::shared_ptr<UpnpSocket> socket) {
    {
      std::lock_guard lock(mutex);
      if (stopped) {
        socket->abandon();
        return;
      }
      sockets.push_back(socket);
    }
    joinGroup(*socket);
    // The handlers hold a weak pointer so the sockets do not keep Impl alive. `raw` only
    // identifies the socket: forget removes the failed socket before its replacement is listed.
    std::weak_ptr<Impl> weak = weak_from_this();
    UpnpSocket* raw = socket.get();
    socket->receiveDatagrams(
        [weak, raw](const UpnpPacket& packet) {
          if (auto self = weak.lock()) self->answer(*raw, packet);
        },
        [weak, raw](std::shared_ptr<UpnpSocket> replacement) {
          auto self = weak.lock();
          if (!self) {
            replacement->abandon();
            return;
          }
          self->log("SSDP socket failed; listening again on port " +
                    std::to_string(replacement->cfg.bindPort));
          self->forget(raw);
          self->initSocket(std::move(replacement));
        });
  }

  void forget(const UpnpSocket* socket) {
    std::lock_guard lock(mutex);
    std::erase_if(sockets, [socket](const auto& s) { return s.get() == socket; });
  }

  // Joins the group on every interface with a routable IPv4 address, in order; the first
  // failure ends the joining and the socket is used as it is.
  void joinGroup(UpnpSocket& socket) const {
    // ec is shared across the loop, so a local address that does not parse also ends the joining.
    boost::system::error_code ec;
    auto group = asio::ip::make_address_v4(socket.cfg.group, ec);
    if (ec) return;
    for (const UpnpInterface& itf : upnpRoutableIpv4Interfaces()) {
      auto local = asio::ip::make_address_v4(itf.address, ec);
      if (!ec) socket.rawSocket.set_option(asio::ip::multicast::join_group(group, local), ec);
      if (ec) return;
    }
  }

  std::optional<std::string> location() const {
    // A wildcard bind address is no place a client can reach: the host's own address is.
    const std::string& bind = cfg.restBind;
    if (!bind.empty() && bind != "any" && bind != "0.0.0.0" && bind != "::") {
      return upnpHttpsUrl(bind, cfg.restPort);
    }
    return upnpLocation(hostName(), cfg.restPort, cfg.resolve);
  }

  std::string hostName() const { return cfg.hostName.empty() ? upnpHostName() : cfg.hostName; }

  void answer(UpnpSocket& socket, const UpnpPacket& packet) {
    std::optional<UpnpUrn> answered = upnpAnsweredUrn(packet, urnMin, urnMax);
    if (!answered) return;
    // Only searchers on a subnet of the arrival interface, and each at a bounded rate: the
    // responder must not become an amplifier aimed at far or forged addresses.
    if (!limit.allow(packet.peer.address)) return;
    const auto addrs = cfg.ifAddrs ? cfg.ifAddrs() : upnpIpv4IfAddrs();
    // The rate limit was already charged above, so an off-link search still spends a token for its
    // address.
    if (!upnpPeerOnLink(packet.peer.address, packet.ifIndex, addrs)) return;
    std::string text = upnpSearchAnswer(*answered, usn, tokens, location(), hostName());
    socket.sendDatagram(text, packet.peer, UpnpPacketType::response);
  }

  asio::io_context& io;
  const UpnpServerConfig cfg;
  const UpnpUsn usn;
  const UpnpUrn urnMax;
  const UpnpUrn urnMin;
  const UpnpTokens tokens;
  mutable std::mutex mutex;  // guards sockets and stopped (localPorts() may be asked anywhere)
  std::vector<std::shared_ptr<UpnpSocket>> sockets;
  bool stopped = false;
  UpnpRateLimit limit;  // used on the io_context's thread only
};

UpnpServer::UpnpServer(asio::io_context& io, UpnpServerConfig cfg)
    : impl_(std::make_shared<Impl>(io, std::move(cfg))) {}

UpnpServer::~UpnpServer() {
  // Calls stop directly rather than through dispatch, so the sockets are closed before the
  // destructor returns.
  impl_->stop();
}

void UpnpServer::start() {
  impl_->start();
}

void UpnpServer::stop() {
  // The lambda holds its own reference to Impl, so the stop runs even after the UpnpServer is
  // gone.
  asio::dispatch(impl_->io, [impl = impl_] { impl->stop(); });
}

const UpnpUsn& UpnpServer::usn() const {
  return impl_->usn;
}

std::vector<uint16_t> UpnpServer::localPorts() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<uint16_t> ports;
  for (const auto& socket : impl_->sockets) ports.push_back(socket->localPort());
  return ports;
}

}  // namespace orv
