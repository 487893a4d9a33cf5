// The real orvanesd told to listen on the IPv6 loopback address (ORVANES_BIND=::1): it starts,
// answers there over HTTPS, and listens on no IPv4 address.
#include <gtest/gtest.h>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

// Whether this machine has an IPv6 loopback address to listen on.
bool hasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool acceptsOnIpv6Loopback(uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(Ipv6, ServesOnTheIpv6LoopbackAddress) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  ServiceProcess svc;
  svc.makeP12(svc.p12Password);
  svc.env["ORVANES_BIND"] = "::1";
  svc.start();
  bool listening = false;
  for (int i = 0; i < 600 && !listening && !svc.exited(); ++i) {
    listening = acceptsOnIpv6Loopback(svc.port);
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(listening) << svc.out() << svc.err();

  const std::string url = "https://[::1]:" + std::to_string(svc.port) + "/api/v1";
  const int rc = runTool({"curl", "-sS", "-k", "--max-time", "20", "-o",
                          (svc.dir / "v6.body").string(), "-w", "%{http_code} %{remote_ip}", url},
                         svc.dir / "v6.out", svc.dir / "v6.err");
  ASSERT_EQ(rc, 0) << readFile(svc.dir / "v6.err");
  EXPECT_EQ(readFile(svc.dir / "v6.out"), "200 ::1");
  EXPECT_NE(readFile(svc.dir / "v6.body").find("\"Url\": \"/api/v1\""), std::string::npos);
  EXPECT_FALSE(portAccepts(svc.port)) << "also listens on IPv4";
  EXPECT_FALSE(svc.exited());
}

}  // namespace
}  // namespace orv::e2e
