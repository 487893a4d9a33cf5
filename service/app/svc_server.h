#pragma once
// The one server object of the service and its start-up sequence.
//
// SvcServer combines the REST core with one layer per resource family. Start-up runs on the main
// worker; its last step hands the fully initialised object to the web-server worker, which owns
// it from then on. The main worker keeps only the discovery responder, the interrupt watch and
// the background dispatcher's count (SvcMain).
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "host/host_env.h"
#include "metrics/metrics_routes.h"
#include "pcie/pcie_routes.h"
#include "rest/rest_auth.h"
#include "rest/rest_server.h"
#include "tuning/system_profile.h"
#include "storage/multipath_routes.h"
#include "storage/storage_routes.h"
#include "system/system_routes.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace orv {

class SvcMain;

class SvcServer : public RestServerAuth, public std::enable_shared_from_this<SvcServer> {
 public:
  // `env` holds the checked overrides, `secrets` the deployment settings.
  SvcServer(RestConfig cfg, HostEnv env, Secrets secrets);
  ~SvcServer() override;

  // The whole start-up sequence in three steps, each awaited before the next: initialise the
  // families, register the routes in order, start serving. The last step hands this object to
  // the web-server worker: the caller must not use it afterwards. Throws std::runtime_error
  // with the reason when a step fails (the listener or the discovery responder cannot start).
  asio::awaitable<void> initAndStart(SvcMain& main);

  // Start-up steps 1-7: logger, REST core, authentication and every resource family.
  asio::awaitable<void> initFamilies();
  // Steps 8-14: every family's routes, in route order.
  void registerRoutes();
  // Step 11: the tuning profiles of the system and its adapters (builders and POST routes).
  void addRestProfileHandlers();
  // Steps 15-17: forget an earlier report, restore saved settings, start the workers.
  asio::awaitable<void> startServing(SvcMain& main);

  // Re-applies the saved CPU frequency governor ("CpuGovernor" of config.json) with
  // `cpupower frequency-set -g <value>`; the tool's result is ignored.
  void restoreConfig();

 private:
  // Preflight routes, the web-server worker, the discovery responder and the interrupt watch.
  asio::awaitable<void> startServer(SvcMain& main);

  HostEnv env_;
  Secrets secrets_;
  // The resource families, each a layer over this core.
  RestServerCmptrSys sys_{*this};
  RestServerPcie pcie_{*this};
  std::unique_ptr<SystemProfile> profile_;
  RestServerStorage storage_{*this};
  RestServerMp mp_{*this};
  RestServerMetrics metrics_{*this};
};

// What the main worker keeps for the life of the process. Lives on the main io_context.
class SvcMain {
 public:
  explicit SvcMain(asio::io_context& io);
  ~SvcMain();
  SvcMain(const SvcMain&) = delete;
  SvcMain& operator=(const SvcMain&) = delete;

  asio::io_context& io() { return io_; }

  struct State;
  State& state() { return *state_; }

 private:
  asio::io_context& io_;
  std::unique_ptr<State> state_;
};

// The roles file in the settings folder.
std::string rolesFilePath();

// True for a plain CPU frequency governor name as the kernel lists them ("performance",
// "schedutil"): lower-case letters, digits, "_" and "-", not starting with "-", at most 32.
bool isPlainGovernorName(const std::string& value);

}  // namespace orv
