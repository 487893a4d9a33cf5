/*
 * Applies the changed parameters of a posted port record on Linux and keeps them across reboots.
 * setPciePortInfo checks the interface and opens its ethtool file only when some parameter is of
 * ethtool type. It then hands each changed, non-null value to applyParam, which sends ethtool
 * parameters to applyEthtool and the MTU to setMtu. applyEthtool only edits the file's command
 * list, except that interrupt balancing runs at once; setMtu acts immediately. ethtoolCfgSave
 * comes last: it runs the pending commands and writes them to every persistent place.
 */
#include "pcie/pcie_port_settings.h"

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "config/db_file_networkd.h"
#include "config/ethtool_commands.h"
#include "config/irq_balance.h"
#include "host/host_env.h"
#include "host/shell.h"
#include "host/sysfs.h"
#include "pcie/lnx_pcie_nic.h"
#include "pcie/pcie_disc_mgr.h"

namespace orv {

namespace {

namespace fs = std::filesystem;

// Splits on single spaces and drops empty pieces, with no quoting: "-K  eth0 gro off" gives four
// words, each passed to ethtool as one argument.
std::vector<std::string> splitBlanks(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

JsonDataPtr wrongFormat(const JsonParam& p) {
  return restStsCreate(p.friendlyName + " value in wrong format.");
}
JsonDataPtr notImplemented(const JsonParam& p) {
  return restStsCreate("Saving " + p.friendlyName + " is not implemented.");
}

// The ethtool setting word of each parameter this service offers; a posted "StoreKey" must name
// the same one.
std::optional<std::string_view> ethtoolStoreKey(std::string_view key) {
  // An unknown key gives nullopt, which applyEthtool reports as not implemented.
  if (key == "interface-flow-control") return "flow-control";
  if (key == "interface-lro") return "lro";
  if (key == "interface-gro") return "gro";
  if (key == "interface-gso") return "gso";
  if (key == "interface-tso") return "tso";
  if (key == "interface-arfs") return "ntuple";
  if (key == "interface-rss-function") return "hfunc";
  return std::nullopt;
}

}  // namespace

// The store order is the outer loop, so a localHw value wins over a localSys value wherever each
// sits in the list; null stores and null values are skipped.
Json portParamNewVal(const JsonParam& param) {
  if (param.stores) {
    for (auto id :
         {JsonParamStoreId::localHw, JsonParamStoreId::localSys, JsonParamStoreId::globalSys})
      for (const auto& s : *param.stores)
        if (s && s->id == id && !s->newVal.is_null()) return s->newVal;
  }
  return param.newDynVal;
}

bool PciePortSettings::isHostInterface(const std::string& name) {
  if (!ifNameIsPlain(name)) return false;
  std::error_code ec;
  // The error_code overload makes a filesystem error read as false instead of throwing.
  return fs::exists(fs::path(hostPath("/sys/class/net")) / name, ec);
}

std::unique_ptr<DbFileEthtool> PciePortSettings::ethtoolCfgFile(const std::string& ifName) {
  return std::make_unique<DbFileEthtool>(ethtoolCfgPath(), ifName);
}

std::unique_ptr<DbFileEthtool> PciePortSettings::ethtoolCfgOpen(const std::string& ifName) {
  auto f = ethtoolCfgFile(ifName);
  // The current commands are loaded first so that addCmd and rmvCmd edit what will be saved.
  f->readCmds();
  return f;
}

std::function<std::optional<PortShimState>(PcieDiscMgr*, const RestRsrcPcie&)> portShimStateReader(
    PcieDiscMgr* mgr, const RestRsrcPcie& rsrc) {
  // Found once, here; the returned function ignores its arguments and uses only these captured
  // copies.
  std::optional<PortShimState> found;
  std::string sysfsDir;
  if (mgr) {
    if (auto* nic = dynamic_cast<LnxPcieNic*>(mgr->_findPortShimNic(rsrc))) {
      found = PortShimState{nic->nmManaged, false};
      sysfsDir = nic->sysfsPath;
    }
  }
  return [found, sysfsDir](PcieDiscMgr*, const RestRsrcPcie&) -> std::optional<PortShimState> {
    if (!found) return std::nullopt;
    PortShimState s = *found;
    // Only the exact text "up" counts; "down", "unknown" or a failed read mean the link is down.
    s.linkUp = sysfsGetStr(sysfsDir + "/operstate") == "up";
    return s;
  };
}

JsonDataPtr PciePortSettings::setPciePortInfo(const RestRsrcPcie& rsrc, const JsonPciePort& port) {
  // Refused before taking the lock when the resource has no element number.
  if (!rsrc.elemNum()) return restStsCreate(rsrc.elemName() + " is unsupported.");
  // A function-local static: one mutex for every PciePortSettings object in the process, held for
  // the whole call.
  static std::mutex oneAtATime;
  std::lock_guard<std::mutex> lock(oneAtATime);

  std::string ifName;
  std::unique_ptr<DbFileEthtool> file;
  // For any other protocol ifName stays empty and file stays null, so ethtool values change
  // nothing and an MTU is refused with "No interface specified."
  if (port.protocol == JsonPcieProtocol::net) {
    if (!port.interfaceName || !isHostInterface(*port.interfaceName))
      return restStsCreate("No interface specified.");
    ifName = *port.interfaceName;
    bool anyEthtool = false;
    if (port.parameters)
      for (const auto& p : *port.parameters)
        if (p && p->paramType == JsonParamType::ethtool) anyEthtool = true;
    // Opened when any parameter is of ethtool type, changed or not.
    if (anyEthtool) file = ethtoolCfgOpen(ifName);
  }

  if (port.parameters) {
    for (const auto& p : *port.parameters) {
      if (!p || !p->isChanged()) continue;
      Json value = portParamNewVal(*p);
      if (value.is_null()) continue;
      // The first error returns at once: effects already applied, such as an MTU or interrupt
      // balancing, remain, while the file's edits are never saved because ethtoolCfgSave is not
      // reached.
      if (auto err = applyParam(*p, value, file.get(), ifName, rsrc)) return err;
    }
  }
  return ethtoolCfgSave(file.get(), ifName, rsrc);
}

JsonDataPtr PciePortSettings::applyParam(const JsonParam& p, const Json& value, DbFileEthtool* file,
                                         const std::string& ifName, const RestRsrcPcie& rsrc) {
  switch (p.paramType) {
    case JsonParamType::ethtool:
      // An ethtool parameter without a StoreKey is skipped silently.
      if (!p.storeKey) return nullptr;
      return applyEthtool(p, value, file, ifName);
    case JsonParamType::netmanager:
      if (p.key != "interface-mtu") return notImplemented(p);
      if (!value.is_number_integer()) return wrongFormat(p);
      {
        const auto mtu = value.get<int64_t>();
        // For example 9000 is accepted, while 67 or 70000 are refused.
        if (mtu < kPortMtuMin || mtu > kPortMtuMax) return wrongFormat(p);
        if (ifName.empty()) return restStsCreate("No interface specified.");
        return setMtu(ifName, mtu, rsrc);
      }
    default:
      return restStsCreate("Saving " + p.friendlyName + " (JsonParamType." +
                           std::string(enumName(p.paramType)) + ") is not implemented.");
  }
}

JsonDataPtr PciePortSettings::applyEthtool(const JsonParam& p, const Json& value,
                                           DbFileEthtool* file, const std::string& ifName) {
  const auto word = ethtoolStoreKey(p.key);
  if (!word) return notImplemented(p);
  // The posted StoreKey must match the service's own word: "interface-arfs" with "ntuple" passes,
  // with "gro" it is refused.
  if (*p.storeKey != *word) return notImplemented(p);
  const std::string sk(*word);

  if (p.key == "interface-rss-function") {
    if (!value.is_string()) return wrongFormat(p);
    const auto v = value.get<std::string>();
    if (v != "toeplitz" && v != "xor") return wrongFormat(p);
    // Without a file the value is still checked, but nothing changes.
    if (!file) return nullptr;
    // "toeplitz" is handled as the default: choosing it removes the xor command instead of adding
    // one.
    if (v == "toeplitz") {
      file->rmvCmd("-X", sk, "toeplitz");
    } else {
      file->addCmd("-X", sk, "xor");
    }
    return nullptr;
  }

  if (!value.is_boolean()) return wrongFormat(p);
  const bool on = value.get<bool>();

  if (p.key == "interface-arfs") {
    // Interrupt balancing runs at once, also for a port without an ethtool file.
    const bool ok =
        hooks_.irqBalanceSave ? hooks_.irqBalanceSave(ifName, on) : irqBalanceSave(ifName, on);
    if (!ok) return restStsCreate("Failed to set " + p.friendlyName + ".");
    if (!file) return nullptr;
    // Ubuntu switches ntuple filters on by default, other distributions off.
    if (osProps_.isUbuntu() == on) {
      file->rmvCmd("-K", sk, on ? "on" : "off");
    } else {
      file->addCmd("-K", sk, on ? "on" : "off");
    }
    return nullptr;
  }
  if (!file) return nullptr;

  if (p.key == "interface-flow-control") {
    // The autoneg command is removed in both cases; on is handled as the default, so enabling
    // removes the rx/tx commands and disabling adds them.
    file->rmvCmd("-s", "autoneg", "on");
    if (on) {
      file->rmvCmd("-A", "rx", "on");
      file->rmvCmd("-A", "tx", "on");
    } else {
      file->addCmd("-A", "rx", "off");
      file->addCmd("-A", "tx", "off");
    }
  } else if (p.key == "interface-lro") {
    // LRO is handled the other way round from GRO, GSO and TSO: enabling adds commands
    // (checksumming as well) and disabling removes them.
    if (on) {
      file->addCmd("-K", "rx-checksumming", "on");
      file->addCmd("-K", sk, "on");
    } else {
      file->rmvCmd("-K", sk, "off");
    }
  } else if (p.key == "interface-gro") {
    if (on) {
      file->addCmd("-K", "rx-checksumming", "on");
      file->rmvCmd("-K", sk, "on");
    } else {
      file->addCmd("-K", sk, "off");
    }
  } else {  // interface-gso, interface-tso
    if (on) {
      file->addCmd("-K", "tx-checksumming", "on");
      file->rmvCmd("-K", sk, "on");
    } else {
      file->addCmd("-K", sk, "off");
    }
  }
  return nullptr;
}

JsonDataPtr PciePortSettings::setMtu(const std::string& ifName, int64_t mtu,
                                     const RestRsrcPcie& rsrc) {
  // The networkd file is changed only when fromIfc yields one, and before the live change, so a
  // later failure leaves it already updated.
  if (auto cfg = DbFileNetworkd::fromIfc(osProps_, ifName)) {
    if (!cfg->setMtu(mtu)) return restStsCreate("Failed to set MTU for networkd.");
  }
  const std::string text = std::to_string(mtu);
  if (!shellExecOk("ip", {"link", "set", "dev", ifName, "mtu", text}))
    return restStsCreate("Failed to set active MTU.");
  // The hook takes precedence; otherwise a reader is built and called at once on this thread.
  const auto shim = hooks_.shimState ? hooks_.shimState(mgr_, rsrc)
                                     : portShimStateReader(mgr_, rsrc)(mgr_, rsrc);
  // The interface is restarted only when it is not managed by NetworkManager and its link is up;
  // without a shim NIC it is never restarted.
  if (shim && !shim->nmManaged && shim->linkUp) {
    if (!shellExecOk("ifdown", {ifName}) || !shellExecOk("ifup", {ifName}))
      return restStsCreate("Failed to restart interface for activating MTU.");
  }
  if (nmDispatcherPresent()) {
    const std::string path = nmDispatcherDir() + "/22-ifconfig-" + ifName;
    if (!writeScriptFile(path, dispatcherMtuScript(ifName, mtu)))
      return restStsCreate("Failed to write " + path + ".");
  }
  return nullptr;
}

JsonDataPtr PciePortSettings::ethtoolCfgSave(DbFileEthtool* file, const std::string& ifName,
                                             const RestRsrcPcie& rsrc) {
  if (!file || !file->changed) return nullptr;
  // The reset commands run first, then the file's commands, both in stored order.
  std::vector<std::string> run = file->resetCmds;
  run.insert(run.end(), file->cmds.begin(), file->cmds.end());
  for (const auto& cmd : run) {
    // The first failing command stops the save: later commands and all persistence are skipped.
    if (!shellExecOk("ethtool", splitBlanks(cmd)))
      return restStsCreate("Failed to execute \"ethtool " + cmd + "\".");
  }
  // Persistence order: the ethtool file, then networkd, then config.json, then the dispatcher
  // script; the first failure stops the rest.
  if (!file->writeCmds())
    return restStsCreate("Failed to write ethtool JSON for " + rsrc.elemName() + ".");
  if (auto cfg = DbFileNetworkd::fromIfc(osProps_, ifName)) {
    if (!cfg->setEthtoolCmds(file->cmds))
      return restStsCreate("Failed to write ethtool configuration for " + rsrc.elemName() + ".");
  }
  if (!ethtoolCommandsStore(miscCfgFile(), ifName, file->cmds))
    return restStsCreate("Failed to write ethtool restoration for " + rsrc.elemName() + ".");
  if (nmDispatcherPresent()) {
    const std::string path = nmDispatcherDir() + "/21-ethtool-" + ifName;
    if (!writeScriptFile(path, dispatcherEthtoolScript(ifName, file->cmds)))
      return restStsCreate("Failed to write " + path + ".");
  }
  return nullptr;
}

}  // namespace orv
