/*
 * Wraps one UDP socket for discovery. create binds it and waits for the first write readiness;
 * until then sendDatagram queues packets, which onWritable flushes. receiving arms a readiness
 * wait, reads the waiting datagrams with recvmsg to learn their arrival interface, parses them and
 * passes them on, then waits again. A socket error closes the socket, and replace builds a new one
 * with the same configuration, retrying each second while binding fails, until the error handler
 * gets it or the socket is abandoned.
 */
#include "ssdp/upnp_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace orv {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr int kMulticastTtl = 100;
constexpr int kRepeatedSends = 3;
constexpr auto kRepeatPause = std::chrono::milliseconds(100);
// The receive buffer size; a larger datagram comes back flagged MSG_TRUNC and is skipped.
constexpr size_t kMaxDatagram = 65536;
constexpr auto kRebindPause = std::chrono::seconds(1);

using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

}  // namespace

std::vector<UpnpIpParams> UpnpSocketCfg::getIpParams(uint16_t port, std::string_view group,
                                                     std::string_view srcAddr) {
  // Exactly one pair is returned, so the responder opens one socket.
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
  // make_address throws for an unreadable bindAddr and bind throws when the port cannot be taken;
  // either way create ends with the exception.
  udp::endpoint bindAt(asio::ip::make_address(cfg.bindAddr), cfg.bindPort);
  rawSocket.open(bindAt.protocol());
  // Not inherited by anything the service starts.
  ::fcntl(rawSocket.native_handle(), F_SETFD, FD_CLOEXEC);
  // Each datagram reports the interface it arrived on (searches are answered on-link only).
  int on = 1;
  ::setsockopt(rawSocket.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  // The reuse options are set before bind so that several sockets can share the discovery port.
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
  // The queue is swapped out first; with writable now set, sendDatagram sends each packet instead
  // of queueing it again.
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
    // Two pauses over three copies block the io_context's thread for 200 ms.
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
  rawSocket.async_wait(udp::socket::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& ec) {
                         // operation_aborted comes from close cancelling the wait, and it ends
                         // receiving without error handling.
                         if (self->closed_ || ec == asio::error::operation_aborted) return;
                         if (ec) {
                           self->onSocketError(ec);
                           return;
                         }
                         self->receiveReady();
                         // The wait is armed again only after the datagrams are taken, and not
                         // once a handler has closed the socket.
                         if (!self->closed_) self->receiveNext();
                       });
}

// Takes the waiting datagrams (a bounded number per wake-up, so other work gets its turn), each
// with the interface it arrived on.
void UpnpSocket::receiveReady() {
  for (int i = 0; i < 16 && !closed_; ++i) {
    sockaddr_in from{};
    iovec iov{buffer_.data(), buffer_.size()};
    // Room for one control message: the in_pktinfo requested with IP_PKTINFO.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(rawSocket.native_handle(), &msg, MSG_DONTWAIT);
    if (n < 0) {
      // With no more datagrams or an interrupted call, the loop returns and the next readiness
      // wait resumes reading.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      onSocketError(boost::system::error_code(errno, boost::system::system_category()));
      return;
    }
    if ((msg.msg_flags & MSG_TRUNC) != 0 || from.sin_family != AF_INET) continue;
    // Without a pktinfo message the interface stays 0, meaning unknown.
    int ifIndex = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        ifIndex = info.ipi_ifindex;
      }
    }
    sender_ =
        udp::endpoint(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
    onDatagram(static_cast<size_t>(n), ifIndex);
  }
}

void UpnpSocket::onDatagram(size_t size, int ifIndex) {
  try {
    UpnpPeer peer{sender_.address().to_string(), sender_.port()};
    auto packet = upnpParseDatagram(std::string_view(buffer_.data(), size), peer);
    if (!packet) return;
    packet->ifIndex = ifIndex;
    if (onPacket_) onPacket_(*packet);
  } catch (...) {
    // A datagram that cannot be handled is dropped; the socket goes on.
  }
}

void UpnpSocket::onSocketError(const boost::system::error_code& /*ec*/) {
  if (closed_) return;
  // The handler is taken before close clears it; the closed_ check above makes a second error on
  // the same socket do nothing.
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
    // The timer is captured so it lives until it fires; `self` keeps this socket alive between
    // retries, and abandoned_ ends the chain.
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
  // Errors are ignored; cancel completes pending waits with operation_aborted.
  rawSocket.cancel(ec);
  rawSocket.close(ec);
}

}  // namespace orv
