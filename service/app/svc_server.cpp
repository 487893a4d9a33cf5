#include "app/svc_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/sd_notify.h"
#include "config/db_file.h"
#include "host/host_name.h"
#include "host/iso_dispatch.h"
#include "host/iso_dispatch_asio.h"
#include "host/paths.h"
#include "host/shell.h"
#include "native/native_thread.h"
#include "native/pelk_ops.h"
#include "system/system_report.h"
#include "rest/web_server.h"
#include "ssdp/upnp_server.h"

namespace orv {

struct SvcMain::State {
  explicit State(asio::io_context& io)
      : keepAlive(asio::make_work_guard(io)), signals(io), dispatch(isoPostTo(io.get_executor())) {}

  // Keeps the main worker alive after start-up; nothing is ever posted for it.
  asio::executor_work_guard<asio::io_context::executor_type> keepAlive;
  // Handles of the started web-server workers, kept for the life of the process.
  std::vector<std::unique_ptr<WebServerWorker>> webServers;
  // The discovery responder, reachable by the interrupt watch.
  std::unique_ptr<UpnpServer> upnp;
  asio::signal_set signals;
  // The main worker's background dispatcher; every web-server worker holds one of its slots.
  IsoDispatch dispatch;
};

SvcMain::SvcMain(asio::io_context& io) : io_(io), state_(std::make_unique<State>(io)) {}
SvcMain::~SvcMain() = default;

std::string rolesFilePath() {
  return hostEnv().etcDir + "/" + std::string(kRolesFileName);
}

bool isPlainGovernorName(const std::string& value) {
  if (value.empty() || value.size() > 32 || value.front() == '-') return false;
  for (char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

SvcServer::SvcServer(RestConfig cfg, HostEnv env, Secrets secrets)
    : RestServerAuth(std::move(cfg)), env_(std::move(env)), secrets_(std::move(secrets)) {}

SvcServer::~SvcServer() = default;

asio::awaitable<void> SvcServer::initAndStart(SvcMain& main) {
  co_await initFamilies();
  registerRoutes();
  co_await startServing(main);
}

asio::awaitable<void> SvcServer::initFamilies() {
  // 1. The service logger.
  logInit();
  // 2. The REST core.
  co_await initServer();
  // Every family is initialised before any route is registered: registration builds its
  // templates through the providers set here.
  // Who may do what, and where what they did is recorded.
  std::string rolesError;
  if (!roles->load(rolesFilePath(), rolesError))
    throw std::runtime_error("Cannot read the roles: " + rolesError);
  AuditTrail::Options auditOptions;
  auditOptions.dir = env_.stateDir;
  audit = std::make_shared<AuditTrail>(std::move(auditOptions));
  // 3. Authentication: the native credential check and the two deployment settings.
  initAuthentication(
      providerRoot(),
      [](std::string product, std::string user, std::string password) {
        return pelkCredAuthenticate(std::move(product), std::move(user), std::move(password));
      },
      AuthSettings{secrets_.tokenKey, secrets_.clientSecret, osHostName()});
  // 4. The computer system.
  co_await sys_.initSystem(providerRoot());
  // 5. PCIe functions, below the system of API version 1.
  co_await pcie_.initPcie(sys_.provider(), sys_.systemRsrc(1));
  // 6. Storage targets, below the PCIe functions.
  co_await storage_.initStorage(pcie_.provider());
  // 7. Multipath directors, below the system.
  co_await mp_.initMp(sys_.provider());
  // Prometheus metrics: discovery passes read the system of API version 1, as the PCIe family.
  metrics_.initMetrics(MetricsSource{sys_.systemRsrc(1)->toString(), pcie_.discCfg.discMethod,
                                     pcie_.discCfg.pelkPaths, pcie_.discCfg.nicFactory,
                                     pcie_.discCfg.nicLister, osProps},
                       std::chrono::seconds(env_.metricsCacheSeconds));
}

void SvcServer::registerRoutes() {
  // This order is the order of the routes in the router and of their OPTIONS routes.
  // 8. Authentication.
  addAuthentication();
  // 9. The API root.
  addRestRootHandler();
  // 10. The system.
  sys_.addRestSystemHandlers();
  // 11. Tuning profiles.
  addRestProfileHandlers();
  // 12. PCIe functions.
  pcie_.addRestPcieDataHandlers();
  // 13. Storage targets.
  storage_.addRestStorageHandlers();
  // 14. Multipath directors.
  mp_.addRestMpDataHandlers();
  // Last: GET /metrics, outside the API's prefix but behind its authentication.
  metrics_.addRestMetricsHandlers();
}

void SvcServer::addRestProfileHandlers() {
  ProfileSysHooks hooks;
  hooks.startGovernor = [this] { return sys_.cfgSnapshotSys().cpuGovernor; };
  // Whether the settings file can be read now; waited for on the worker's timer.
  hooks.freshSnapshotValid = []() -> asio::awaitable<bool> {
    co_return (co_await miscCfgFile().getValAsync<JsonObj>("TuningProfile")).ok;
  };
  hooks.getSystemInfo = [this](std::shared_ptr<RestRsrcSystem> system) {
    return sys_.getSystemInfo(std::move(system));
  };
  profile_ = std::make_unique<SystemProfile>(*this, sys_.provider(), pcie_, std::move(hooks));
  profile_->addRestProfileHandlers();
}

asio::awaitable<void> SvcServer::startServing(SvcMain& main) {
  // 15. Forget the system report of an earlier process (without the file's lock).
  SystemReport::forgetEarlierReport();
  // 16. Saved system settings.
  restoreConfig();
  // 17. Serve.
  co_await startServer(main);
}

void SvcServer::restoreConfig() {
  auto governor = miscCfgFile().getVal<std::string>("CpuGovernor");
  if (!governor.value) return;
  if (!isPlainGovernorName(*governor.value)) {
    logMsg("Saved CPU governor is not a governor name; not restored.");
    return;
  }
  shellExec("cpupower", {"frequency-set", "-g", *governor.value});
}

asio::awaitable<void> SvcServer::startServer(SvcMain& main) {
  auto& st = main.state();

  // Interrupts are caught from here on, so one that arrives while the port opens cannot end the
  // process; they are handled once the responder exists (step 6). A termination request
  // (SIGTERM, as the service manager sends) is reported as stopping before the process ends.
  st.signals.add(SIGINT);
  st.signals.add(SIGTERM);
  // SIGHUP (systemctl reload) reads the certificate file and the roles again.
  st.signals.add(SIGHUP);

  // 1. A preflight (OPTIONS) route for every pattern registered so far.
  addPreflightRoutes();
  // Cross-origin requests get the CORS headers only from the listed origins, when there is a list.
  corsOrigins = miscCfgFile().getVal<std::vector<std::string>>("CorsOrigins").value;

  // 2-4. One bind entry, one web-server worker for it.
  const bool any = env_.bind.empty() || env_.bind == "any" || env_.bind == "0.0.0.0";
  // An IPv6 address is written in brackets before its port ("[::1]:40501").
  const std::string host = env_.bind.find(':') != std::string::npos ? "[" + env_.bind + "]" : env_.bind;
  const std::string place = any ? "port " : host + ":";
  logMsg("Starting 1 web server(s) on " + place + std::to_string(env_.port));

  WebServerConfig wcfg;
  wcfg.bind = any ? "0.0.0.0" : env_.bind;
  wcfg.port = env_.port;
  wcfg.limits = limits;
  // Library operations waiting for the native thread beyond this bound are answered busy.
  nativeThread().setMaxWaiting(limits.nativeQueue);
  wcfg.p12Path = pathToServerP12();
  if (!any) {
    // A listener on one address uses that address's certificate when the installation has one.
    std::string own = pathRelativeToExe(env_.bind + ".p12");
    std::error_code ec;
    if (std::filesystem::exists(own, ec)) wcfg.p12Path = own;
  }
  wcfg.p12Password = secrets_.p12Password;
  wcfg.loggerConfig = Logger::config();

  st.dispatch.countWorker();
  // From here on the worker owns this object; nothing below touches it.
  std::shared_ptr<RoleTable> roleTable = roles;
  const std::string rolesPath = rolesFilePath();
  std::shared_ptr<WebService> service = shared_from_this();
  const HostEnv env = env_;
  const std::string productName = config.product.productName;
  st.webServers.push_back(std::make_unique<WebServerWorker>(std::move(service), std::move(wcfg)));

  // 5. The discovery responder.
  UpnpServerConfig ucfg;
  ucfg.port = env.ssdpPort;
  ucfg.restPort = env.port;
  ucfg.restBind = env.bind;
  st.upnp = std::make_unique<UpnpServer>(main.io(), std::move(ucfg));
  try {
    st.upnp->start();
  } catch (const std::exception& e) {
    throw std::runtime_error("Cannot start the discovery responder on UDP port " +
                             std::to_string(env.ssdpPort) + ": " + e.what());
  }

  // HTTPS serves and discovery answers: the service manager may start what depends on it.
  const std::string status = "Serving HTTPS on " + place + std::to_string(env.port);
  notifyReady(status);

  // 6. An interrupt stops the discovery responder; the process keeps serving. SIGTERM ends the
  // main worker's loop; main then returns and the web-server worker is stopped and joined.
  struct Watch {
    SvcMain::State* st;
    asio::io_context* io;
    std::string status;
    std::shared_ptr<RoleTable> roles;
    std::string rolesPath;
    void operator()(const boost::system::error_code& ec, int signo) const {
      if (ec) return;
      if (signo == SIGTERM) {
        notifyStopping();
        io->stop();
        return;
      }
      if (signo == SIGHUP) {
        // New connections get the new certificate; a file that cannot be read keeps the
        // current one (the worker says why).
        notifyReloading();
        for (auto& w : st->webServers) w->reloadCertificate();
        // A file that cannot be read keeps the roles in force.
        std::string error;
        Logger log;
        if (roles->load(rolesPath, error))
          log.msg("Reloaded the roles from " + rolesPath + ".");
        else
          log.msg("Cannot read the roles (" + error + "); the roles in force are kept.");
        notifyReady(status);
        st->signals.async_wait(*this);
        return;
      }
      if (st->upnp) st->upnp->stop();
      st->signals.async_wait(*this);
    }
  };
  st.signals.async_wait(Watch{&st, &main.io(), status, roleTable, rolesPath});
  co_return;
}

}  // namespace orv
