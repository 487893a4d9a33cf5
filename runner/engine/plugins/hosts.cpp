#include "engine/host_list.h"
#include "engine/plugins/plugins.h"

namespace orv::engine {

namespace {

constexpr const char* kHostsFile = "hosts.json";

// load: {hosts: [...]}; none kept yet is an empty list. A file that cannot be used is renamed
// aside (nothing is lost) and the list starts empty, with a warning that says where it went.
void load(const Reply& reply) {
  config::ReadResult file = config::read(kHostsFile, kMaxHostsFileBytes);
  if (!file.exists) {
    reply(true, {{"hosts", nlohmann::json::array()}});
    return;
  }
  std::string why = file.error;
  if (why.empty()) {
    HostListRead read = readHostList(file.text);
    if (read.hosts) {
      reply(true, {{"hosts", *read.hosts}});
      return;
    }
    why = read.error;
  }
  std::string aside = config::keepAside(kHostsFile);
  std::string warning =
      "The remembered host list " + config::path(kHostsFile) + " could not be read (" + why + ")";
  warning += aside.empty() ? "." : "; it was kept as " + aside + " and the list starts empty.";
  g_warning("hosts: %s", warning.c_str());
  reply(true, {{"hosts", nlohmann::json::array()}, {"warning", warning}});
}

// save: the list was checked with the message; it replaces the file atomically.
void save(const nlohmann::json& hosts, const Reply& reply) {
  std::string error = config::write(kHostsFile, hostListText(hosts));
  if (error.empty())
    reply(true, true);
  else
    reply(false, "The host list could not be saved: " + error);
}

}  // namespace

void hostsPluginRegister(PluginRegistrar& registrar) {
  registrar.setHandler([](const PluginMessage& msg, Reply reply) {
    if (msg.method == "load")
      load(reply);
    else
      save(msg.args["hosts"], reply);
  });
}

}  // namespace orv::engine
