// The SSDP datagram parser and the URN parser on any datagram.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssdp/upnp_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto packet = orv::upnpParseDatagram(bytes, orv::UpnpPeer{"192.0.2.1", 40499});
  if (packet) {
    auto st = packet->headers.find("ST");
    if (st != packet->headers.end()) (void)orv::UpnpUrn::fromString(st->second);
  }
  (void)orv::UpnpUrn::fromString(bytes);
  return 0;
}
