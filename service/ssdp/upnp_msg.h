#pragma once
// SSDP vocabulary: the service type name, the unique service name, the SERVER product tokens,
// one datagram and its parser, and the answer to a search. Plain C++, no sockets.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The maker's word in every URN this service writes ("urn:tarvikor:service:...").
inline constexpr std::string_view kUpnpVendorDomain = "tarvikor";
// The answer header that carries the computer's host name.
inline constexpr std::string_view kUpnpHostNameHeader = "TARVIKOR-HOSTNAME";
// The service type word and version that this service answers for.
inline constexpr std::string_view kUpnpServiceWord = "orvanes-rest";
inline constexpr double kUpnpServiceVersion = 1;
// Discovery group and port, and the HTTPS port that answers point to.
inline constexpr std::string_view upnpIpv4Multicast = "239.192.65.84";
inline constexpr uint16_t kUpnpPort = 40499;
inline constexpr uint16_t kUpnpRestPort = 40501;
// Product identity written into the SERVER header.
inline constexpr std::string_view kUpnpProduct = "Orvane Storage";
inline constexpr std::string_view kUpnpProductVersion = "1.00.14";

// A service type name: urn:<vendor domain>:service:<service>:<version>.
struct UpnpUrn {
  std::string service;
  double version = 0;

  // This service's own type: orvanes-rest, version 1.
  static UpnpUrn fromRestCfg();
  // The URN written in `text`, or none: five non-blank pieces between colons, the first "urn",
  // the last a finite decimal number. The second and third pieces are not examined.
  static std::optional<UpnpUrn> fromString(std::optional<std::string_view> text);

  // "urn:" + vendor domain + ":service:" + service + ":".
  std::string rootStr() const;
  // The root string followed by the version in its shortest form (1, 1.5).
  std::string toString() const;
  // Same service word (the vendor domain of a URN is always ours).
  bool isCompatible(const std::optional<UpnpUrn>& other) const;

  // False when not compatible; otherwise the versions compared.
  bool operator<(const UpnpUrn& other) const;
  bool operator>(const UpnpUrn& other) const;
  bool operator==(const UpnpUrn& other) const { return toString() == other.toString(); }
};

// A unique service name: uuid:<uuid>::<urn>.
struct UpnpUsn {
  std::string uuid;
  UpnpUrn urn;

  // An empty `uuid` is replaced by a new time-based (version 1) UUID.
  explicit UpnpUsn(UpnpUrn urn, std::string uuid = {});
  // This service's URN with a new UUID.
  static UpnpUsn fromRestCfg();
  // The same UUID for another URN.
  UpnpUsn copy(const UpnpUrn& other) const;
  std::string toString() const;
};

// The product tokens of the SERVER header.
struct UpnpTokens {
  std::string os;
  std::string osVersion;
  std::string product;
  std::string productVersion;

  // Cleans the values: "_" becomes a blank in all four, double quotes are removed from the
  // operating system and its version.
  UpnpTokens(std::string_view os, std::string_view osVersion, std::string_view product,
             std::string_view productVersion);
  // "linux", uname's kernel name, release and version, and the product's name and version.
  static UpnpTokens fromRestCfg(std::string_view product = kUpnpProduct,
                                std::string_view productVersion = kUpnpProductVersion);
  // os/osVersion UPnP/2.0 product/productVersion, blanks inside each value written as "_".
  std::string toString() const;
};

enum class UpnpPacketType { search, notify, response };

// A datagram's sender, or the destination of one to send.
struct UpnpPeer {
  std::string address;
  uint16_t port = 0;
  bool operator==(const UpnpPeer&) const = default;
};

// One parsed or queued datagram. Header names are upper case, exactly as they stood otherwise
// (a blank before the name stays part of it).
struct UpnpPacket {
  UpnpPacketType type = UpnpPacketType::search;
  std::string text;
  std::map<std::string, std::string> headers;
  UpnpPeer peer;
  int ifIndex = 0;  // interface a received datagram arrived on; 0 when unknown
};

// The packet in `bytes`, or none for invalid UTF-8, a first line that is not exactly one of
// the three SSDP start lines, or nothing but blank lines. Lines end with CR LF only.
std::optional<UpnpPacket> upnpParseDatagram(std::string_view bytes, const UpnpPeer& peer);

// The URN to answer `packet` with, or none when it is not a search for a type compatible with
// `urnMax`. Versions outside [urnMin, urnMax] are answered with `urnMax`.
std::optional<UpnpUrn> upnpAnsweredUrn(const UpnpPacket& packet, const UpnpUrn& urnMin,
                                       const UpnpUrn& urnMax);

// The full answer datagram for a search answered with `answered`. The LOCATION line is written
// only when a location exists.
std::string upnpSearchAnswer(const UpnpUrn& answered, const UpnpUsn& usn, const UpnpTokens& tokens,
                             const std::optional<std::string>& location, std::string_view hostName);

}  // namespace orv
