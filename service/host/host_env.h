#pragma once
// Process-wide deployment and development settings, read from the environment.
//
// Overrides (unset means the product's fixed value):
//   ORVANES_PORT (40501), ORVANES_BIND (every IPv4 address, 0.0.0.0), ORVANES_SSDP_PORT (40499),
//   ORVANES_ETC_DIR (/etc/tarvikor/orvanes), ORVANES_TMP_DIR (/tmp), ORVANES_HOST_ROOT (/),
//   ORVANES_DISC_METHOD (1), ORVANES_METRICS_CACHE (5: seconds a metrics pass serves scrapes),
//   ORVANES_STATE_DIR (/var/lib/orvanes: the audit trail's file; <settings folder>/state when
//   only ORVANES_ETC_DIR is set).
// Deployment secrets (no built-in value): ORVANES_P12_PASSWORD, ORVANES_TOKEN_KEY,
//   ORVANES_CLIENT_SECRET, each from the variable, the file named by <VAR>_FILE, or the systemd
//   credential $CREDENTIALS_DIRECTORY/<lower-case name>.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

struct HostEnv {
  uint16_t port = 40501;
  std::string bind = "0.0.0.0";
  uint16_t ssdpPort = 40499;
  std::string etcDir = "/etc/tarvikor/orvanes";
  std::string tmpDir = "/tmp";
  std::string stateDir = "/var/lib/orvanes";
  std::string hostRoot = "/";
  int discMethod = 1;
  int metricsCacheSeconds = 5;

  // Reads the overrides from the environment. Absent when a value is malformed; `error` then
  // names the variable and what is wrong with it.
  static std::optional<HostEnv> fromEnv(std::string& error);
};

// The settings in force for this process. Loaded from the environment on first use (malformed
// values keep their defaults there); the entry point installs the checked values with
// setHostEnv, and tests install their own.
HostEnv hostEnv();
void setHostEnv(HostEnv env);

// `path`, a fixed absolute host path such as /sys/class/net or /etc/os-release, resolved
// against the host root. Relative paths are returned unchanged.
std::string hostPath(std::string_view path);

// The three deployment secrets. Never log them.
struct Secrets {
  std::string p12Password;   // ORVANES_P12_PASSWORD: password of server.p12
  std::string tokenKey;      // ORVANES_TOKEN_KEY: token signing key
  std::string clientSecret;  // ORVANES_CLIENT_SECRET: client registration secret
};

// One secret: the variable `name`, else the file named by `name`_FILE, else the credential file
// $CREDENTIALS_DIRECTORY/<lower-case name>. One trailing newline of a file is dropped. Absent
// when none is set, a named file cannot be read, or the value is empty; `error` then names the
// variable (never the value).
std::optional<std::string> readSecret(std::string_view name, std::string& error);

// All three secrets; absent with `error` set when one is missing.
std::optional<Secrets> loadSecrets(std::string& error);

// The names of the three secret variables; each also has a <name>_FILE form.
inline constexpr std::string_view kSecretEnvNames[] = {"ORVANES_P12_PASSWORD", "ORVANES_TOKEN_KEY",
                                                       "ORVANES_CLIENT_SECRET"};

// Removes the secret variables and their _FILE forms from this process's environment, once they
// have been read, and overwrites their text in place, so neither anything started later nor
// /proc/<pid>/environ of the running service shows them.
void scrubSecretsFromEnv();

}  // namespace orv
