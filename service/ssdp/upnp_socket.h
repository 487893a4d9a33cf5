#pragma once
// The discovery datagram socket: bound with address and port reuse, sending answers, queueing
// what is sent before the socket first reports it can send, and replacing itself on failure.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ssdp/upnp_msg.h"

namespace orv {

// One address pair to serve: the multicast group with its port, and the local address to bind.
struct UpnpIpParams {
  std::string multicast;
  uint16_t port = kUpnpPort;
  std::string srcAddr;
};

struct UpnpSocketCfg {
  std::string bindAddr;
  uint16_t bindPort = kUpnpPort;
  std::string group;
  uint16_t groupPort = kUpnpPort;

  // The pairs served: exactly one, the IPv4 group on `port`, bound to the wildcard address.
  static std::vector<UpnpIpParams> getIpParams(uint16_t port = kUpnpPort,
                                               std::string_view group = upnpIpv4Multicast,
                                               std::string_view srcAddr = "0.0.0.0");
  // Bind `srcAddr` on the multicast port; the group on the same port.
  static UpnpSocketCfg fromIpParams(const UpnpIpParams& params);
};

class UpnpSocket : public std::enable_shared_from_this<UpnpSocket> {
 public:
  using PacketHandler = std::function<void(const UpnpPacket&)>;
  // Receives the replacement of a socket that failed; the failed one is closed by then.
  using ErrorHandler = std::function<void(std::shared_ptr<UpnpSocket>)>;

  // Opens and binds the socket (SO_REUSEADDR, SO_REUSEPORT, broadcast, multicast TTL 100) and
  // asks to be told when it can send. Throws std::system_error when it cannot be bound.
  static std::shared_ptr<UpnpSocket> create(boost::asio::io_context& io, UpnpSocketCfg cfg);

  // Starts receiving: every datagram that parses goes to `onPacket`; an exception thrown by it
  // is dropped. A failure of the socket itself ends receiving and hands a replacement to
  // `onError`.
  void receiveDatagrams(PacketHandler onPacket, ErrorHandler onError);

  // Sends `text` to `peer` when the socket has reported it can send, else queues it. A response
  // goes once; anything else three times, 100 ms apart (the pause blocks this thread).
  void sendDatagram(const std::string& text, const UpnpPeer& peer, UpnpPacketType type);

  // The socket failed: stop receiving, close it, create a replacement with the same
  // configuration and hand it to the error handler (when the port cannot be bound again at once,
  // creating is retried every second). Receive failures come here.
  void onSocketError(const boost::system::error_code& ec);

  // Stops receiving and closes the socket; no packet handler is called afterwards.
  void close();
  // Closes the socket and also cancels a pending replacement: nothing of it is called again.
  void abandon();

  uint16_t localPort() const;

  boost::asio::ip::udp::socket rawSocket;
  UpnpSocketCfg cfg;
  std::deque<UpnpPacket> queue;
  bool writable = false;

 private:
  UpnpSocket(boost::asio::io_context& io, UpnpSocketCfg cfg);
  void open();
  void waitWritable();
  void onWritable();
  void receiveNext();
  void receiveReady();
  void onDatagram(size_t size, int ifIndex);
  void replace(ErrorHandler onError);
  void sendNow(const std::string& text, const UpnpPeer& peer, UpnpPacketType type);

  boost::asio::io_context& io_;
  boost::asio::ip::udp::endpoint sender_;
  std::vector<char> buffer_;
  PacketHandler onPacket_;
  ErrorHandler onError_;
  bool closed_ = false;
  bool abandoned_ = false;
};

}  // namespace orv
