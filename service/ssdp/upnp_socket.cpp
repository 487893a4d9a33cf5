#include "ssdp/upnp_socket.h"

#include <sys/socket.h>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <thread>

namespace orv {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr int kMulticastTtl = 100;
constexpr int kRepeatedSends = 3;
constexpr auto kRepeatPause = std::chrono::milliseconds(100);
constexpr size_t kMaxDatagram = 65536;
constexpr auto kRebindPause = std::chrono::seconds(1);

using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

}  // namespace

std::vector<UpnpIpParams> UpnpSocketCfg::getIpParams(uint16_t port, std::string_view group,
                                                     std::string_view srcAddr) {
  return {UpnpIpParams{std::string(group), port, std::string(srcAddr)}};
}

UpnpSocketCfg UpnpSocketCfg::fromIpParams(const UpnpIpParams& params) {
  return UpnpSocketCfg{params.srcAddr, params.port, params.multicast, params.port};
}

UpnpSocket::UpnpSocket(asio::io_context& io, UpnpSocketCfg cfgIn)
    : rawSocket(io), cfg(std::move(cfgIn)), io_(io), buffer_(kMaxDatagram) {}

std::shared_ptr<UpnpSocket> UpnpSocket::create(asio::io_context& io, UpnpSocketCfg cfg) {
  std::shared_ptr<UpnpSocket> socket(new UpnpSocket(io, std::move(cfg)));
  socket->open();
  socket->waitWritable();
  return socket;
}

void UpnpSocket::open() {
  udp::endpoint bindAt(asio::ip::make_address(cfg.bindAddr), cfg.bindPort);
  rawSocket.open(bindAt.protocol());
  rawSocket.set_option(asio::socket_base::reuse_address(true));
  rawSocket.set_option(ReusePort(true));
  rawSocket.bind(bindAt);
  rawSocket.set_option(asio::socket_base::broadcast(true));
  rawSocket.set_option(asio::ip::multicast::hops(kMulticastTtl));
}

uint16_t UpnpSocket::localPort() const {
  boost::system::error_code ec;
  auto ep = rawSocket.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void UpnpSocket::waitWritable() {
  rawSocket.async_wait(udp::socket::wait_write,
                       [self = shared_from_this()](const boost::system::error_code& ec) {
                         if (!ec && !self->closed_) self->onWritable();
                       });
}

void UpnpSocket::onWritable() {
  writable = true;
  std::deque<UpnpPacket> pending;
  pending.swap(queue);
  for (const UpnpPacket& packet : pending) sendDatagram(packet.text, packet.peer, packet.type);
}

void UpnpSocket::sendDatagram(const std::string& text, const UpnpPeer& peer, UpnpPacketType type) {
  if (!writable) {
    queue.push_back(UpnpPacket{type, text, {}, peer});
    return;
  }
  sendNow(text, peer, type);
}

void UpnpSocket::sendNow(const std::string& text, const UpnpPeer& peer, UpnpPacketType type) {
  boost::system::error_code ec;
  udp::endpoint to(asio::ip::make_address(peer.address, ec), peer.port);
  if (ec) return;
  int copies = type == UpnpPacketType::response ? 1 : kRepeatedSends;
  for (int i = 0; i < copies; ++i) {
    if (i > 0) std::this_thread::sleep_for(kRepeatPause);
    // A datagram the system refuses is not retried.
    rawSocket.send_to(asio::buffer(text), to, 0, ec);
  }
}

void UpnpSocket::receiveDatagrams(PacketHandler onPacket, ErrorHandler onError) {
  onPacket_ = std::move(onPacket);
  onError_ = std::move(onError);
  receiveNext();
}

void UpnpSocket::receiveNext() {
  rawSocket.async_receive_from(
      asio::buffer(buffer_), sender_,
      [self = shared_from_this()](const boost::system::error_code& ec, size_t size) {
        if (self->closed_ || ec == asio::error::operation_aborted) return;
        if (ec) {
          self->onSocketError(ec);
          return;
        }
        self->onDatagram(size);
        if (!self->closed_) self->receiveNext();
      });
}

void UpnpSocket::onDatagram(size_t size) {
  try {
    UpnpPeer peer{sender_.address().to_string(), sender_.port()};
    auto packet = upnpParseDatagram(std::string_view(buffer_.data(), size), peer);
    if (packet && onPacket_) onPacket_(*packet);
  } catch (...) {
    // A datagram that cannot be handled is dropped; the socket goes on.
  }
}

void UpnpSocket::onSocketError(const boost::system::error_code& /*ec*/) {
  if (closed_) return;
  ErrorHandler onError = std::move(onError_);
  close();
  replace(std::move(onError));
}

void UpnpSocket::replace(ErrorHandler onError) {
  std::shared_ptr<UpnpSocket> replacement;
  try {
    replacement = create(io_, cfg);
  } catch (const std::exception&) {
    // The port cannot be bound right now: try again a little later rather than give up
    // discovery for the rest of the process.
    auto timer = std::make_shared<asio::steady_timer>(io_, kRebindPause);
    timer->async_wait([self = shared_from_this(), timer,
                       onError = std::move(onError)](const boost::system::error_code& ec) {
      if (!ec && !self->abandoned_) self->replace(onError);
    });
    return;
  }
  if (onError) onError(std::move(replacement));
}

void UpnpSocket::abandon() {
  abandoned_ = true;
  close();
}

void UpnpSocket::close() {
  closed_ = true;
  onPacket_ = nullptr;
  onError_ = nullptr;
  boost::system::error_code ec;
  rawSocket.cancel(ec);
  rawSocket.close(ec);
}

}  // namespace orv
