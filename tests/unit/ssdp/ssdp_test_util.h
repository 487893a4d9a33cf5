#pragma once
// A plain UDP client for the responder tests: loopback or a given local address, bounded waits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <future>
#include <thread>
#include <optional>
#include <stdexcept>
#include <string>

namespace orv::test {

namespace asio = boost::asio;

// The search target of this service.
inline const std::string kOwnUrn = "urn:tarvikor:service:orvanes-rest:1";

// An io_context on a thread of its own, for servers under test.
class IoThread {
 public:
  IoThread() : guard_(asio::make_work_guard(io)), thread_([this] { io.run(); }) {}
  ~IoThread() {
    guard_.reset();
    io.stop();
    thread_.join();
  }
  // Runs `fn` on the io thread and waits for it.
  template <class Fn>
  void run(Fn fn) {
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};


class UdpClient {
 public:
  explicit UdpClient(const std::string& local = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in a = addr(local, 0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      throw std::runtime_error("bind " + local);
    }
  }
  ~UdpClient() { ::close(fd_); }
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  uint16_t port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

  // Sets the interface that multicast datagrams leave by.
  void multicastVia(const std::string& local) {
    in_addr itf{};
    inet_pton(AF_INET, local.c_str(), &itf);
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &itf, sizeof itf);
  }

  void sendTo(const std::string& text, const std::string& host, uint16_t port) {
    sockaddr_in a = addr(host, port);
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  // The next datagram within `timeoutMs`, with its sender's port; none when nothing came.
  std::optional<std::string> receive(int timeoutMs = 5000, uint16_t* fromPort = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
    return std::string(buf, static_cast<size_t>(n));
  }

  // True when a datagram is already waiting.
  bool pending() { return receive(0).has_value(); }

 private:
  static sockaddr_in addr(const std::string& host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
  }
  int fd_ = -1;
};

inline std::string mSearch(const std::string& st, const std::string& host = "239.192.65.84:40499") {
  std::string text =
      "M-SEARCH * HTTP/1.1\r\nHOST: " + host + "\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n";
  if (!st.empty()) text += "ST: " + st + "\r\n";
  return text + "\r\n";
}

}  // namespace orv::test
