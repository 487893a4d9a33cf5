/*
 * Builds the M-SEARCH request for the service type and reads the answers. parseSsdpAnswer requires
 * the exact status line "HTTP/1.1 200 OK" and stores headers under upper-cased names, a later
 * duplicate winning. It accepts only an answer whose ST matches, whose host name is printable and
 * 1 to 255 characters, whose USN is printable and whose LOCATION, without a trailing "/upnp",
 * passes parseServiceUrl.
 */
#include "engine/ssdp_text.h"

#include <algorithm>
#include <map>

#include "engine/message_check.h"

namespace orv::engine {

std::string ssdpSearchRequest(int port, int mxSeconds) {
  return "M-SEARCH * HTTP/1.1\r\nHOST: " + std::string(kSsdpGroup) + ":" + std::to_string(port) +
         "\r\nMAN: \"ssdp:discover\"\r\nMX: " + std::to_string(mxSeconds) +
         "\r\nST: " + std::string(kServiceType) + "\r\n\r\n";
}

namespace {

// Also drops a trailing carriage return, so CRLF lines compare equal to their text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

std::optional<SsdpAnswer> parseSsdpAnswer(std::string_view datagram) {
  if (datagram.size() > 8192) return std::nullopt;
  std::map<std::string, std::string> headers;
  bool first = true;
  while (!datagram.empty()) {
    size_t nl = datagram.find('\n');
    std::string_view line = trim(datagram.substr(0, nl));
    datagram = nl == std::string_view::npos ? std::string_view{} : datagram.substr(nl + 1);
    if (first) {
      if (line != "HTTP/1.1 200 OK") return std::nullopt;
      first = false;
      continue;
    }
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(trim(line.substr(0, colon)));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    headers[name] = std::string(trim(line.substr(colon + 1)));
  }
  // first still set means the datagram was empty; operator[] turns a missing header into an empty
  // string that fails the checks below.
  if (first || headers["ST"] != kServiceType) return std::nullopt;
  SsdpAnswer out;
  out.hostName = headers["TARVIKOR-HOSTNAME"];
  out.usn = headers["USN"];
  std::string location = headers["LOCATION"];
  if (out.hostName.empty() || out.hostName.size() > 255 || !printable(out.hostName) ||
      !printable(out.usn))
    return std::nullopt;
  constexpr std::string_view kNode = "/upnp";
  if (location.size() > kNode.size() &&
      std::string_view(location).substr(location.size() - kNode.size()) == kNode)
    location.resize(location.size() - kNode.size());
  if (!parseServiceUrl(location)) return std::nullopt;
  out.location = location;
  return out;
}

}  // namespace orv::engine
