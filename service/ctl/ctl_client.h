#pragma once
// orvanesctl's side of the wire: an HTTPS client for the service that pins the server's
// certificate on first use, the files it keeps (pinned certificates, the login token), and the
// SSDP search.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orv::ctl {

// Exit codes of orvanesctl, by outcome.
enum Exit : int {
  kOk = 0,
  kServiceError = 1,  // the service answered with an error (status 500, 404, 400 ...)
  kUsage = 2,         // the command line is wrong
  kAuth = 3,          // not logged in, wrong login, token refused (401)
  kConnection = 4,    // cannot connect, TLS failure, no answer, local file errors
  kCertChanged = 5,   // the service's certificate differs from the pinned one
  kNotFound = 6,      // discover found no service
  kForbidden = 7,     // the user's role does not allow the request (403)
  kChanged = 8,       // the record changed since it was read: If-Match did not hold (412)
};

// A failure with the exit code it ends the command with.
struct CtlError : std::runtime_error {
  CtlError(int code, const std::string& what) : std::runtime_error(what), code(code) {}
  int code;
};

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const;
};

// Files of the client. Certificates pinned on first use live in
// ${XDG_CONFIG_HOME:-~/.config}/orvanesctl/known_hosts, the login in
// ${XDG_RUNTIME_DIR}/orvanesctl (or ~/.cache/orvanesctl when there is none); folders 0700,
// files 0600.
std::string knownHostsPath();
std::string tokenPath(const std::string& host, uint16_t port);

// "AB:CD:..." SHA-256 of a DER certificate.
std::string sha256Fingerprint(const std::string& der);

// Looks `hostPort` up in the known-hosts file: the pinned fingerprint, or absent.
std::optional<std::string> pinnedFingerprint(const std::string& file, const std::string& hostPort);
// Adds a line "host:port fingerprint" (the file is made 0600 when new).
void pinFingerprint(const std::string& file, const std::string& hostPort, const std::string& fp);

// Writes `text` to `path` with mode 0600 (replacing it atomically); parent folders 0700.
void writePrivateFile(const std::string& path, const std::string& text);

struct Login {
  std::string clientId;
  std::string token;
  int64_t expiresAt = 0;  // seconds since the epoch
};
std::optional<Login> readLogin(const std::string& path);
void writeLogin(const std::string& path, const Login& login);

// One HTTPS connection per request. Before any byte is sent, the server's certificate is
// checked against the pinned one: a first connection pins it (and says so on standard error),
// a different one fails with kCertChanged.
class Client {
 public:
  Client(std::string host, uint16_t port, std::chrono::seconds timeout = std::chrono::seconds(60));

  using Progress = std::function<void(uint64_t sent, uint64_t total)>;
  Reply request(const std::string& method, const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& headers,
                const std::string& body = {}, const Progress& progress = {});

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  std::string hostPort() const { return host_ + ":" + std::to_string(port_); }

 private:
  std::string host_;
  uint16_t port_;
  std::chrono::seconds timeout_;
};

// One discovery answer.
struct Found {
  std::string address;   // the answering computer's address
  std::string location;  // the LOCATION header, empty when there was none
  std::string hostName;  // the TARVIKOR-HOSTNAME header
  std::string usn;
};

// Sends an SSDP search for the service type to `address`:`port` (the multicast group by
// default; a unicast address asks one computer) and collects the answers for `wait`.
std::vector<Found> discover(const std::string& address, uint16_t port,
                            std::chrono::milliseconds wait);

}  // namespace orv::ctl
