/*
 * Tests how the service's LOCATION URL is chosen: loopback and link-local address text is
 * excluded, the first remaining address the resolver returns for the host name becomes an https
 * URL with the port, a trailing ".local" in any case is dropped before resolving, and IPv6 goes in
 * brackets. Resolvers are injected lambdas, so the choice is checked without DNS; only numeric
 * names reach the system resolver, and the interface list is checked only for properties that hold
 * on any machine.
 */
#include "ssdp/upnp_location.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

struct AddrCase {
  const char* address;
  bool excluded;
};

// Text that does not parse counts as excluded. The rows sit on the range edges: 169.253.x is just
// outside IPv4 link-local, febf:: is still inside fe80::/10, and fec0:: is just past it.
TEST(UpnpLocation, LoopbackAndLinkLocalTable) {
  const AddrCase cases[] = {
      {"127.0.0.1", true},      {"127.1.2.3", true},
      {"169.254.10.1", true},   {"::1", true},
      {"fe80::1", true},        {"febf::1", true},
      {"not-an-address", true}, {"10.0.0.1", false},
      {"192.168.1.20", false},  {"169.253.0.1", false},
      {"2001:db8::1", false},   {"fec0::1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(upnpIsLoopbackOrLinkLocal(c.address), c.excluded) << c.address;
}

// The resolver lists loopback, IPv6 link-local and IPv4 link-local first, so the first address
// left after exclusion is chosen and the later one ignored; the resolver is asked with the name as
// given.
TEST(UpnpLocation, FirstRoutableAddressOfTheName) {
  std::string asked;
  UpnpResolver resolve = [&](const std::string& name) {
    asked = name;
    return std::vector<std::string>{"127.0.1.1", "fe80::5", "169.254.1.1", "192.168.1.20",
                                    "10.0.0.9"};
  };
  EXPECT_EQ(upnpLocation("box", 40501, resolve), "https://192.168.1.20:40501");
  EXPECT_EQ(asked, "box");
}

// ".local" is removed whatever its case, while a longer suffix that merely starts with "local" is
// passed on unchanged.
TEST(UpnpLocation, TrailingLocalLeftOutInAnyCase) {
  std::vector<std::string> asked;
  UpnpResolver resolve = [&](const std::string& name) {
    asked.push_back(name);
    return std::vector<std::string>{"10.1.1.1"};
  };
  upnpLocation("box.local", 1, resolve);
  upnpLocation("box.LOCAL", 1, resolve);
  upnpLocation("box.localdomain", 1, resolve);
  EXPECT_EQ(asked, (std::vector<std::string>{"box", "box", "box.localdomain"}));
}

TEST(UpnpLocation, Ipv6InBrackets) {
  UpnpResolver resolve = [](const std::string&) {
    return std::vector<std::string>{"::1", "2001:db8::7"};
  };
  EXPECT_EQ(upnpLocation("box", 40501, resolve), "https://[2001:db8::7]:40501");
}

// No URL comes out both when every address is excluded and when the resolver returns nothing.
TEST(UpnpLocation, NoneWhenNothingRoutable) {
  UpnpResolver loopbackOnly = [](const std::string&) {
    return std::vector<std::string>{"127.0.0.1", "::1"};
  };
  UpnpResolver failing = [](const std::string&) { return std::vector<std::string>{}; };
  EXPECT_EQ(upnpLocation("box", 40501, loopbackOnly), std::nullopt);
  EXPECT_EQ(upnpLocation("box", 40501, failing), std::nullopt);
}

TEST(UpnpLocation, SystemResolverReadsNumericNames) {
  // Numeric names are answered by the resolver itself, without asking any name server.
  EXPECT_EQ(upnpResolveHost("192.0.2.5"), (std::vector<std::string>{"192.0.2.5"}));
  // A null resolver makes upnpLocation use the system resolver, as this numeric name shows.
  EXPECT_EQ(upnpLocation("192.0.2.5", 40501, nullptr), "https://192.0.2.5:40501");
  EXPECT_TRUE(upnpResolveHost("").empty());
}

// An empty list passes; otherwise each entry must be routable, not loopback, and listed under a
// name only once.
TEST(UpnpLocation, InterfacesHaveRoutableAddressesOnce) {
  auto list = upnpRoutableIpv4Interfaces();
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_FALSE(upnpIsLoopbackOrLinkLocal(list[i].address)) << list[i].name;
    EXPECT_NE(list[i].name, "lo");
    for (size_t j = 0; j < i; ++j) EXPECT_NE(list[i].name, list[j].name);
  }
}

}  // namespace
}  // namespace orv
