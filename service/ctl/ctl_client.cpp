/*
 * Implements the client side declared in ctl_client.h: the per-user file locations, certificate
 * pinning in a known-hosts file, the stored login token, one-shot HTTPS requests and the SSDP
 * search. Client::request opens a new TLS connection for each call and hashes the peer certificate
 * with SHA-256. It then compares that fingerprint with the known-hosts line for host:port, pinning
 * it on first contact, and only after that writes the HTTP request and reads the whole answer into
 * a Reply. Files in the user's folders are written through writePrivateFile, which writes a
 * temporary file beside the target and renames it over the target. discover sends one M-SEARCH
 * datagram and polls a non-blocking socket until the wait has elapsed. Failures are thrown as
 * CtlError, carrying the exit code that the command ends with.
 */
#include "ctl/ctl_client.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ssdp/upnp_msg.h"

namespace orv::ctl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

// A variable that is set but empty counts as unset, so HOME="" still yields the fallback.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

// Base of the per-user folders; when HOME is unset or empty, the files go under /root.
std::string home() {
  return envOr("HOME", "/root");
}

// Creates the folder and any missing parents. The 0700 mode is set even when the folder already
// existed. Only a failed creation throws.
void makePrivateDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw CtlError(kConnection, "Cannot create " + dir.string() + ": " + ec.message());
  ::chmod(dir.c_str(), 0700);
}

}  // namespace

// Linear, case-sensitive search that returns the first match. request stores names in lower case,
// so callers pass lower-case names such as "etag". An absent header and an empty header both give
// "".
std::string Reply::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return {};
}

// With XDG_CONFIG_HOME unset or empty and HOME=/home/u, this gives
// /home/u/.config/orvanesctl/known_hosts.
std::string knownHostsPath() {
  return (fs::path(envOr("XDG_CONFIG_HOME", home() + "/.config")) / "orvanesctl" / "known_hosts")
      .string();
}

// Uses the runtime folder when XDG_RUNTIME_DIR is set and non-empty, and ~/.cache/orvanesctl
// otherwise.
std::string tokenPath(const std::string& host, uint16_t port) {
  fs::path dir = std::getenv("XDG_RUNTIME_DIR") && *std::getenv("XDG_RUNTIME_DIR")
                     ? fs::path(std::getenv("XDG_RUNTIME_DIR")) / "orvanesctl"
                     : fs::path(home()) / ".cache" / "orvanesctl";
  // Every character other than letters, digits, '.' and '-' becomes '_', so the host cannot put
  // path separators into the file name. For example, host fe80::1 with port 40501 gives
  // login-fe80__1-40501.json.
  std::string safe;
  for (char c : host)
    safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  return (dir / ("login-" + safe + "-" + std::to_string(port) + ".json")).string();
}

// Hashes the raw DER bytes. The 32-byte digest becomes upper-case hex pairs joined by colons, 95
// characters in all (64 digits and 31 colons).
std::string sha256Fingerprint(const std::string& der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(der.data(), der.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    if (i) out += ':';
    // High nibble first, so byte 0xAB gives "AB".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Returns the fingerprint from the first line whose first word equals hostPort. A missing or
// unreadable file gives no match, which request treats as a first connection. Lines with fewer
// than two words never match, and words after the fingerprint are ignored.
std::optional<std::string> pinnedFingerprint(const std::string& file, const std::string& hostPort) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string hp, fp;
    if (ls >> hp >> fp && hp == hostPort) return fp;
  }
  return std::nullopt;
}

// Writes path + ".tmp" and renames it over path, so a failed write leaves the old file in place.
// On any failure the temporary file is removed and CtlError(kConnection) is thrown.
void writePrivateFile(const std::string& path, const std::string& text) {
  fs::path p(path);
  makePrivateDir(p.parent_path());
  std::string tmp = path + ".tmp";
  // O_TRUNC discards a temporary file left from an earlier run. The 0600 given to open applies
  // only when the file is created, which is why fchmod follows.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw CtlError(kConnection, "Cannot write " + path + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  // A single write call; a short write counts as a failure.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close runs first in the expression, so the descriptor is closed even after a failed write, and
  // a close error also counts as a failure.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw CtlError(kConnection, "Cannot write " + path);
  }
}

// Appends by rewriting the whole file. The current content, empty when the file does not exist, is
// read, the new line is added, and the result goes through writePrivateFile, so the file ends up
// 0600 and is replaced in one rename.
void pinFingerprint(const std::string& file, const std::string& hostPort, const std::string& fp) {
  std::string text;
  {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  // Without this, a last line that lacks a newline would merge with the new entry. For example,
  // "h:1 AB" followed by "h:2 CD" would become "h:1 ABh:2 CD".
  if (!text.empty() && text.back() != '\n') text += '\n';
  writePrivateFile(file, text + hostPort + " " + fp + "\n");
}

// Returns nothing when the file is missing, is not valid JSON, or lacks client_id or access_token.
// Parsing with exceptions off yields a discarded value, and that value is not an object.
// expires_at defaults to 0, which authHeaders treats as already expired.
std::optional<Login> readLogin(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object() || !j.contains("client_id") || !j.contains("access_token"))
    return std::nullopt;
  Login l;
  l.clientId = j.value("client_id", "");
  l.token = j.value("access_token", "");
  l.expiresAt = j.value("expires_at", int64_t{0});
  return l;
}

// Writes the same three keys that readLogin requires. writePrivateFile leaves the token file at
// 0600 inside a 0700 folder and replaces it whole.
void writeLogin(const std::string& path, const Login& login) {
  nlohmann::json j = {{"client_id", login.clientId},
                      {"access_token", login.token},
                      {"expires_at", login.expiresAt}};
  writePrivateFile(path, j.dump() + "\n");
}

// Only stores the target; nothing connects until request is called.
Client::Client(std::string host, uint16_t port, std::chrono::seconds timeout)
    : host_(std::move(host)), port_(port), timeout_(timeout) {}

// Each call builds its own io_context, TLS context and socket and drops them on return, so one
// Client can serve several requests in sequence without keeping state between them. The order is:
// resolve and connect, set timeouts, TLS handshake, fingerprint check, send, then read the full
// answer.
Reply Client::request(const std::string& method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      const std::string& body, const Progress& progress) {
  asio::io_context io;
  // The options below limit the client to TLS 1.2 and newer.
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                  asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  // The service's certificate is self-signed: it is trusted by its pinned fingerprint, checked
  // below before anything is sent, not by a certificate authority.
  ctx.set_verify_mode(asio::ssl::verify_none);
  beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
  // Sends the host name as SNI during the handshake.
  SSL_set_tlsext_host_name(stream.native_handle(), host_.c_str());
  beast::error_code ec;
  tcp::resolver resolver(io);
  // The port is passed as a decimal service string. connect tries the resolved addresses in turn
  // until one accepts.
  auto results = resolver.resolve(host_, std::to_string(port_), ec);
  if (ec) throw CtlError(kConnection, "Cannot resolve " + host_ + ": " + ec.message());
  asio::connect(beast::get_lowest_layer(stream).socket(), results, ec);
  if (ec) throw CtlError(kConnection, "Cannot connect to " + hostPort() + ": " + ec.message());
  // Blocking reads and writes end after the timeout instead of hanging.
  int fd = beast::get_lowest_layer(stream).socket().native_handle();
  // Whole seconds only, with microseconds set to 0. For these socket options a value of 0 means no
  // limit at all.
  timeval tv{static_cast<time_t>(timeout_.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  // With verification off, the handshake accepts any certificate. Whether to go on is decided by
  // the fingerprint comparison that follows.
  stream.handshake(asio::ssl::stream_base::client, ec);
  if (ec)
    throw CtlError(kConnection, "TLS handshake with " + hostPort() + " failed: " + ec.message());

  // The get1 variant returns a reference owned by this code. It is released with X509_free as soon
  // as the certificate is encoded.
  X509* cert = SSL_get1_peer_certificate(stream.native_handle());
  if (!cert) throw CtlError(kConnection, hostPort() + " sent no certificate.");
  unsigned char* der = nullptr;
  // With *der null, i2d_X509 allocates the buffer itself, hence OPENSSL_free below. A length of
  // zero or less means encoding failed.
  int derLen = i2d_X509(cert, &der);
  X509_free(cert);
  if (derLen <= 0)
    throw CtlError(kConnection, "Cannot read the certificate of " + hostPort() + ".");
  std::string fp = sha256Fingerprint(std::string(reinterpret_cast<char*>(der), derLen));
  OPENSSL_free(der);
  const std::string known = knownHostsPath();
  auto pinned = pinnedFingerprint(known, hostPort());
  // First contact: the offered fingerprint is written before any request bytes are sent, and the
  // request then goes ahead.
  if (!pinned) {
    pinFingerprint(known, hostPort(), fp);
    std::fprintf(
        stderr,
        "orvanesctl: trusting the certificate of %s on first use\n  SHA-256 %s\n  (pinned in %s)\n",
        hostPort().c_str(), fp.c_str(), known.c_str());
  } else if (*pinned != fp) {
    // A mismatch aborts before any header or credential is sent. The message shows both
    // fingerprints and names the file to edit.
    throw CtlError(kCertChanged,
                   "The certificate of " + hostPort() +
                       " has changed; refusing to connect.\n  pinned  SHA-256 " + *pinned +
                       "\n  offered SHA-256 " + fp +
                       "\n  If the service got a new certificate, remove its line from " + known +
                       ".");
  }

  // Version 11 means HTTP/1.1.
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, host_);
  req.set(http::field::user_agent, "orvanesctl");
  // Caller headers are applied after host and user-agent and set replaces a field of the same
  // name, so a caller can override either one.
  for (const auto& [n, v] : headers) req.set(n, v);
  req.body() = body;
  req.prepare_payload();
  http::request_serializer<http::string_body> sr{req};
  // Progress counts only body bytes, measured against the body size.
  const uint64_t total = body.size();
  uint64_t sent = 0;
  // write_some is used instead of a single write so the callback can run between pieces of a large
  // body.
  while (!sr.is_done()) {
    size_t n = http::write_some(stream, sr, ec);
    if (ec) throw CtlError(kConnection, "Sending to " + hostPort() + " failed: " + ec.message());
    // The piece that completes the header may also hold header bytes, so sent can run ahead of the
    // body bytes actually written. The clamp keeps it at or below total.
    if (sr.is_header_done()) {
      sent = std::min<uint64_t>(total, sent + n);
      if (progress) progress(sent, total);
    }
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Answers of up to 1 GiB are read whole into memory, and report downloads arrive this way. A
  // larger body fails the read.
  parser.body_limit(1024ull * 1024 * 1024);
  // A HEAD answer has a content-length but no body; skip stops the parser from waiting for bytes
  // that never come.
  if (method == "HEAD") parser.skip(true);
  http::read(stream, buffer, parser, ec);
  if (ec) throw CtlError(kConnection, "No answer from " + hostPort() + ": " + ec.message());
  auto& res = parser.get();
  Reply r;
  r.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    // Lower-cased so that Reply::header lookups do not depend on how the server capitalises names.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers.emplace_back(name, std::string(f.value()));
  }
  r.body = std::move(res.body());
  stream.shutdown(ec);  // the service may close first; that is fine
  return r;
}

// Answers are accepted from any sender on the socket's port and are then filtered by packet type
// and service URN.
std::vector<Found> discover(const std::string& address, uint16_t port,
                            std::chrono::milliseconds wait) {
  using udp = asio::ip::udp;
  asio::io_context io;
  beast::error_code ec;
  auto addr = asio::ip::make_address_v4(address, ec);
  if (ec) throw CtlError(kUsage, "Not an IPv4 address: " + address);
  // Bound to an ephemeral port on all IPv4 addresses; answers come back to this port.
  udp::socket sock(io, udp::endpoint(udp::v4(), 0));
  // A multicast hop limit of 2 lets the search reach networks one router away.
  sock.set_option(asio::ip::multicast::hops(2));
  const UpnpUrn urn = UpnpUrn::fromRestCfg();
  // Under SSDP, MX: 1 asks responders to answer within one second, well inside the default 2000 ms
  // wait. ST carries the URN that answers are later checked against.
  std::string search = "M-SEARCH * HTTP/1.1\r\nHOST: " + std::string(upnpIpv4Multicast) + ":" +
                       std::to_string(kUpnpPort) +
                       "\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: " + urn.toString() + "\r\n\r\n";
  // Sent to the given address rather than the group named in HOST, so a unicast address asks a
  // single machine while the header still names the group.
  sock.send_to(asio::buffer(search), udp::endpoint(addr, port), 0, ec);
  if (ec) throw CtlError(kConnection, "Cannot send the search to " + address + ": " + ec.message());

  std::vector<Found> found;
  const auto end = std::chrono::steady_clock::now() + wait;
  // Non-blocking so the loop can stop at the deadline instead of blocking in receive_from.
  sock.non_blocking(true);
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    udp::endpoint from;
    size_t n = sock.receive_from(asio::buffer(buf), from, 0, ec);
    // No datagram yet: sleep 20 ms and try again, so the deadline is overshot by at most about one
    // sleep.
    if (ec == asio::error::would_block) {
      ::usleep(20000);
      continue;
    }
    // Any other receive error ends the search early and returns what was found so far.
    if (ec) break;
    auto pkt = upnpParseDatagram(std::string_view(buf, n),
                                 UpnpPeer{from.address().to_string(), from.port()});
    // Packets that do not parse, or are not responses, are skipped.
    if (!pkt || pkt->type != UpnpPacketType::response) continue;
    // A missing ST header is passed as absent. In either case st must parse and be compatible with
    // the searched URN.
    auto st = UpnpUrn::fromString(pkt->headers.count("ST")
                                      ? std::optional<std::string_view>(pkt->headers["ST"])
                                      : std::nullopt);
    if (!st || !urn.isCompatible(st)) continue;
    Found f{pkt->peer.address, pkt->headers["LOCATION"],
            pkt->headers[std::string(kUpnpHostNameHeader)], pkt->headers["USN"]};
    bool dup = false;
    // An answer is a duplicate when it has the same USN from the same address; the first one is
    // kept.
    for (const auto& g : found) dup = dup || (g.usn == f.usn && g.address == f.address);
    if (!dup) found.push_back(std::move(f));
  }
  return found;
}

}  // namespace orv::ctl
