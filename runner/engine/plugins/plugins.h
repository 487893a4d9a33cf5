#pragma once
// The engine's plugins. Each registers one message handler through the registrar it is given.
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
// Internal: certificate trust of the services (fingerprint shown, accepted, pinned per service).
void trustPluginRegister(PluginRegistrar& registrar);

// The secret store the storage and trust plugins share. Callbacks run on the main loop; `ok` false
// when the secret service could not be used (the text says why).
namespace secrets {
using Done = std::function<void(bool ok, std::optional<std::string> value, std::string error)>;
void lookup(const std::string& service, const std::string& kind, Done done);
void store(const std::string& service, const std::string& kind, const std::string& value,
           Done done);
void clear(const std::string& service, const std::string& kind, Done done);
}  // namespace secrets

}  // namespace orv::engine
