#pragma once
// The engine's plugins. Each registers one message handler through the registrar it is given.
#include <optional>
#include <string>

#include "engine/engine.h"

namespace orv::engine {

// Secure credential storage: the client's registration and login per service, and the pinned
// service certificates, in the user's secret service (libsecret).
void secureStoragePluginRegister(PluginRegistrar& registrar);
// URL launcher: opens http, https and mailto addresses in the user's programs.
void urlLauncherPluginRegister(PluginRegistrar& registrar);
// Window size control: the client asks for a size, never below the window's minimum.
void windowSizePluginRegister(PluginRegistrar& registrar);
// Internal: the search for services on the local network (SSDP).
void serviceFinderPluginRegister(PluginRegistrar& registrar);
// Internal: certificate trust of the services (fingerprint shown, accepted, pinned per service,
// or signed by the certificate authority the user gave).
void trustPluginRegister(PluginRegistrar& registrar);
// Internal: the remembered host list of the fleet page (no secrets), in the user's configuration.
void hostsPluginRegister(PluginRegistrar& registrar);

// The secret store the storage and trust plugins share. Callbacks run on the main loop; `ok` false
// when the secret service could not be used (the text says why).
namespace secrets {
using Done = std::function<void(bool ok, std::optional<std::string> value, std::string error)>;
void lookup(const std::string& service, const std::string& kind, Done done);
void store(const std::string& service, const std::string& kind, const std::string& value,
           Done done);
void clear(const std::string& service, const std::string& kind, Done done);
// Whether a secret service runs or can be started on the session bus.
bool reachable();
}  // namespace secrets

// Files of the runner in the user's configuration folder ($XDG_CONFIG_HOME/orvanes-desktop).
// Nothing secret goes there.
namespace config {
std::string path(const std::string& name);
struct ReadResult {
  bool exists = false;
  std::string text;
  std::string error;  // set when it exists but cannot be read (or is larger than allowed)
};
ReadResult read(const std::string& name, size_t maxBytes);
// Replaces the file atomically (mode 0600, the folder made with mode 0700); empty or why not.
std::string write(const std::string& name, const std::string& text);
// Removes the file (absent is fine); empty or why not.
std::string remove(const std::string& name);
// Renames a damaged file to "<name>.damaged" so that nothing is lost; the new path, or empty.
std::string keepAside(const std::string& name);
}  // namespace config

}  // namespace orv::engine
