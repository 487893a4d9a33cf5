/*
 * Builds and reads the SSDP texts: service type URNs, unique service names, SERVER product tokens,
 * parsed datagrams and the answer to a search. upnpParseDatagram turns received bytes into a
 * packet with upper-cased header names. upnpAnsweredUrn reads that packet's ST header through
 * UpnpUrn::fromString and picks the version to answer with. upnpSearchAnswer then writes the reply
 * from that URN, a UpnpUsn carrying the responder's UUID, and the UpnpTokens.
 */
#include "ssdp/upnp_msg.h"

#include "host/parse.h"

#include <sys/utsname.h>
#include <uuid/uuid.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace orv {
namespace {

std::string replaceAll(std::string s, char from, char to) {
  for (char& c : s) {
    if (c == from) c = to;
  }
  return s;
}

std::string eraseAll(std::string s, char what) {
  std::erase(s, what);
  return s;
}

// The shortest text that reads back as `v`: 1 gives "1", 1.5 gives "1.5".
std::string numberMinimal(double v) {
  // 64 bytes hold any double in shortest form; if to_chars fails, the version is written as an
  // empty string.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc{} ? std::string(buf, end) : std::string{};
}

std::optional<double> parseDecimal(std::string_view text) {
  text = trim(text);
  // from_chars accepts a leading '-' but not '+', so one '+' is dropped after trimming: " +1.5 "
  // reads as 1.5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed and the value finite, so "1.5x" and "inf" are both refused.
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}



// Cuts only at CR LF, so a lone LF stays inside a line. The piece after the last CR LF is always
// added: "A", CR LF, "B", CR LF gives "A", "B" and an empty line, and empty input gives one empty
// line.
std::vector<std::string_view> splitCrLf(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t pos = text.find("\r\n", start);
    if (pos == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, pos - start));
    start = pos + 2;
  }
}

}  // namespace

// ---- UpnpUrn

UpnpUrn UpnpUrn::fromRestCfg() {
  return UpnpUrn{std::string(kUpnpServiceWord), kUpnpServiceVersion};
}

// Blank pieces are not counted, so the empty piece between two adjacent colons is ignored.
// "urn:d:service:orvanes-rest:1.5" gives five pieces, service "orvanes-rest" and version 1.5. The
// service piece is kept untrimmed, while parseDecimal trims the version.
std::optional<UpnpUrn> UpnpUrn::fromString(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::string_view rest = *text;
  while (true) {
    size_t pos = rest.find(':');
    std::string_view piece = rest.substr(0, pos);
    if (!trim(piece).empty()) pieces.push_back(piece);
    if (pos == std::string_view::npos) break;
    rest.remove_prefix(pos + 1);
  }
  if (pieces.size() != 5 || pieces[0] != "urn") return std::nullopt;
  auto version = parseDecimal(pieces[4]);
  if (!version) return std::nullopt;
  return UpnpUrn{std::string(pieces[3]), *version};
}

std::string UpnpUrn::rootStr() const {
  // Always writes kUpnpVendorDomain, not the domain a URN was parsed from, so compatibility rests
  // on the service word alone.
  return "urn:" + std::string(kUpnpVendorDomain) + ":service:" + service + ":";
}

std::string UpnpUrn::toString() const {
  return rootStr() + numberMinimal(version);
}

bool UpnpUrn::isCompatible(const std::optional<UpnpUrn>& other) const {
  // An absent URN is never compatible; upnpAnsweredUrn relies on this before it dereferences the
  // requested URN.
  return other && other->rootStr() == rootStr();
}

bool UpnpUrn::operator<(const UpnpUrn& other) const {
  // Incompatible URNs compare false both ways.
  return isCompatible(other) && version < other.version;
}

bool UpnpUrn::operator>(const UpnpUrn& other) const {
  return isCompatible(other) && version > other.version;
}

// ---- UpnpUsn

UpnpUsn::UpnpUsn(UpnpUrn urnIn, std::string uuidIn)
    : uuid(std::move(uuidIn)), urn(std::move(urnIn)) {
  if (uuid.empty()) {
    uuid_t raw;
    uuid_generate_time(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    uuid = text;
  }
}

UpnpUsn UpnpUsn::fromRestCfg() {
  return UpnpUsn(UpnpUrn::fromRestCfg());
}

UpnpUsn UpnpUsn::copy(const UpnpUrn& other) const {
  // Keeps the UUID, so every answer from one responder has the same UUID whichever version it
  // answers with.
  return UpnpUsn(other, uuid);
}

std::string UpnpUsn::toString() const {
  return "uuid:" + uuid + "::" + urn.toString();
}

// ---- UpnpTokens

UpnpTokens::UpnpTokens(std::string_view osIn, std::string_view osVersionIn,
                       std::string_view productIn, std::string_view productVersionIn)
    : os(eraseAll(replaceAll(std::string(osIn), '_', ' '), '"')),
      osVersion(eraseAll(replaceAll(std::string(osVersionIn), '_', ' '), '"')),
      product(replaceAll(std::string(productIn), '_', ' ')),
      productVersion(replaceAll(std::string(productVersionIn), '_', ' ')) {}

UpnpTokens UpnpTokens::fromRestCfg(std::string_view productIn, std::string_view productVersionIn) {
  std::string osVersionText;
  struct utsname u {};
  if (uname(&u) == 0) {
    osVersionText = std::string(u.sysname) + " " + u.release + " " + u.version;
  }
  return UpnpTokens("linux", osVersionText, productIn, productVersionIn);
}

std::string UpnpTokens::toString() const {
  // Blanks go back to '_' so each value stays one token: an input of "a_b" is stored by the
  // constructor as "a b" and written here as "a_b".
  return replaceAll(os, ' ', '_') + "/" + replaceAll(osVersion, ' ', '_') + " UPnP/2.0 " +
         replaceAll(product, ' ', '_') + "/" + replaceAll(productVersion, ' ', '_');
}

// ---- datagrams

std::optional<UpnpPacket> upnpParseDatagram(std::string_view bytes, const UpnpPeer& peer) {
  if (!isValidUtf8(bytes)) return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::string_view line : splitCrLf(bytes)) {
    // Blank lines are dropped, so the empty line after the headers and a trailing CR LF do not
    // matter.
    if (!trim(line).empty()) lines.push_back(line);
  }
  if (lines.empty()) return std::nullopt;

  UpnpPacket packet;
  // Only the start line is trimmed before the exact, case-sensitive comparison.
  std::string_view first = trim(lines.front());
  if (first == "HTTP/1.1 200 OK") {
    packet.type = UpnpPacketType::response;
  } else if (first == "NOTIFY * HTTP/1.1") {
    packet.type = UpnpPacketType::notify;
  } else if (first == "M-SEARCH * HTTP/1.1") {
    packet.type = UpnpPacketType::search;
  } else {
    return std::nullopt;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t colon = line.find(':');
    // The first colon splits name from value, so a value may itself contain colons, as a URN does.
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // A repeated header keeps its last value.
    packet.headers[std::move(name)] = std::string(trim(line.substr(colon + 1)));
  }
  packet.text = std::string(bytes);
  packet.peer = peer;
  return packet;
}

// ---- answers

std::optional<UpnpUrn> upnpAnsweredUrn(const UpnpPacket& packet, const UpnpUrn& urnMin,
                                       const UpnpUrn& urnMax) {
  if (packet.type != UpnpPacketType::search) return std::nullopt;
  auto st = packet.headers.find("ST");
  std::optional<UpnpUrn> requested =
      st == packet.headers.end() ? std::nullopt : UpnpUrn::fromString(st->second);
  if (!urnMax.isCompatible(requested)) return std::nullopt;
  // Out-of-range versions are answered with the highest: with both bounds at 1, a search for 2 or
  // 0.5 gets 1.
  if (*requested > urnMax || *requested < urnMin) return urnMax;
  return requested;
}

std::string upnpSearchAnswer(const UpnpUrn& answered, const UpnpUsn& usn, const UpnpTokens& tokens,
                             const std::optional<std::string>& location,
                             std::string_view hostName) {
  std::string out = "HTTP/1.1 200 OK\r\n";
  out += "CACHE-CONTROL: max-age=70\r\n";
  out += "EXT:\r\n";
  if (location) out += "LOCATION: " + *location + "/upnp\r\n";
  out += "SERVER: " + tokens.toString() + "\r\n";
  out += "ST: " + answered.toString() + "\r\n";
  // The USN pairs the responder's UUID with the answered URN, so its version matches the ST line.
  out += "USN: " + usn.copy(answered).toString() + "\r\n";
  out += std::string(kUpnpHostNameHeader) + ": " + std::string(hostName) + "\r\n";
  out += "\r\n";
  return out;
}

}  // namespace orv
