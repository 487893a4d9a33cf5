/*
 * Keeps the interfaces with IRQ balancing in config.json's IrqBalance list and applies the
 * setting. irqBalanceSave updates the list and then calls irqBalanceRun. When enabling,
 * irqBalanceRun sets the receive flow steering sizes, and in both cases it starts or stops the
 * program at pathToPkg().
 */
#include "config/irq_balance.h"

#include <algorithm>
#include <filesystem>

#include "config/db_file.h"
#include "config/db_file_networkd.h"
#include "host/host_env.h"
#include "host/paths.h"
#include "host/shell.h"
#include "host/sysfs.h"

namespace orv {

namespace fs = std::filesystem;

std::optional<std::vector<std::string>> irqBalanceRawList() {
  auto v = miscCfgFile().getVal<JsonObj>("IrqBalance");
  // Absent when the file or the member is missing or the member is not a list. Elements that are
  // not text become their JSON text.
  if (!v.value || !v.value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *v.value) out.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  return out;
}

bool irqBalanceSave(const std::string& ifName, bool enable) {
  if (!ifNameIsPlain(ifName)) return false;
  auto list = irqBalanceRawList().value_or(std::vector<std::string>{});
  // Drops every copy of the name, then appends it once when enabling. ["eth0", "eth1"] with eth1
  // disabled becomes ["eth0"], and an empty list removes the member.
  list.erase(std::remove(list.begin(), list.end(), ifName), list.end());
  if (enable) list.push_back(ifName);
  std::optional<JsonObj> value;
  if (!list.empty()) value = JsonObj(list);
  // The script reads the list; a failed write still lets it run with what is there.
  miscCfgFile().setVal("IrqBalance", std::move(value));
  return irqBalanceRun(ifName, enable);
}

bool irqBalanceRun(const std::string& ifName, bool enable) {
  if (!ifNameIsPlain(ifName)) return false;
  if (enable) {
    sysfsSetStr("/proc/sys/net/core/rps_sock_flow_entries", kRpsFlowEntries);
    const std::string queues = "/sys/class/net/" + ifName + "/queues";
    std::vector<std::string> rx;
    std::error_code ec;
    // A listing error ends the loop quietly. Only entries whose names start with "rx-" get a flow
    // count.
    for (fs::directory_iterator it(hostPath(queues), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind("rx-", 0) == 0) rx.push_back(name);
    }
    for (const auto& q : rx) sysfsSetStr(queues + "/" + q + "/rps_flow_cnt", kRpsFlowEntries);
  }
  return shellExecOk(pathToPkg(), {enable ? "start" : "stop"});
}

}  // namespace orv
