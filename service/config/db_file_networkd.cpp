/*
 * Maps one interface's ethtool commands and MTU onto its ifcfg file. Each setter is one locked
 * batch: the overridden readFile parses ETHTOOL_OPTS into ethtoolCmds, the action adds the common
 * entries and its change, and the overridden writeFile rebuilds ETHTOOL_OPTS before the lines are
 * written. So setMtu also rewrites ETHTOOL_OPTS in normalized form.
 */
#include "config/db_file_networkd.h"

#include "host/host_env.h"
#include "host/parse.h"

namespace orv {

namespace {

void addOnce(std::vector<std::string>& set, const std::string& v) {
  for (const auto& e : set)
    if (e == v) return;
  set.push_back(v);
}

}  // namespace

bool ifNameIsPlain(std::string_view name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  if (name.front() == '-') return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == ':' || u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

std::unique_ptr<DbFileNetworkd> DbFileNetworkd::fromIfc(const OsProps& osProps,
                                                        const std::string& ifc) {
  if (!ifNameIsPlain(ifc)) return nullptr;
  std::string dir;
  if (osProps.isSuse()) {
    dir = "/etc/sysconfig/network/";
  } else if (osProps.isUbuntu()) {
    return nullptr;
  } else {
    dir = "/etc/sysconfig/network-scripts/";
  }
  return std::make_unique<DbFileNetworkd>(hostPath(dir + "ifcfg-" + ifc), ifc, osProps);
}

void DbFileNetworkd::addKey(DbFileOpIni& op, const std::string& key, const std::string& val) {
  auto o = op.copyWith(key, val);
  // o shares op's lines, so setVal edits them; its result is not used.
  setVal(o);
}

void DbFileNetworkd::addCmnKeys(DbFileOpIni& op) const {
  addKey(op, "NAME", ifc);
  addKey(op, "TYPE", "ethernet");
  if (osProps.isSuse()) {
    addKey(op, "STARTMODE", "auto");
  } else {
    addKey(op, "ONBOOT", "yes");
  }
}

bool DbFileNetworkd::setEthtoolCmds(const std::vector<std::string>& cmds) {
  DbFileOpIni op;
  return lockedBatchOp(op, [this, &cmds](DbFileOpIni& o) {
    addCmnKeys(o);
    // Drops the commands readFile just parsed, so `cmds` replaces them instead of adding to them.
    ethtoolCmds.clear();
    for (const auto& c : cmds) addOnce(ethtoolCmds, c);
    return true;
  });
}

bool DbFileNetworkd::setMtu(int64_t mtu) {
  DbFileOpIni op;
  return lockedBatchOp(op, [this, mtu](DbFileOpIni& o) {
    addCmnKeys(o);
    addKey(o, "MTU", std::to_string(mtu));
    return true;
  });
}

bool DbFileNetworkd::readFile(DbFileOpIni& op) {
  bool ok = DbFileIni::readFile(op);
  // Cleared before the result is checked, so a failed read leaves no earlier commands behind.
  ethtoolCmds.clear();
  if (!ok) return false;
  auto get = op.copyWith("ETHTOOL_OPTS");
  getVal(get);
  if (get.val) {
    std::string v;
    for (char c : *get.val)
      if (c != '"') v += c;
    size_t start = 0;
    // An empty value gives one empty piece, and then start passes the end. Example: "-K eth0 gro
    // on;-A eth0 rx off;" yields two commands.
    while (start <= v.size()) {
      size_t semi = v.find(';', start);
      if (semi == std::string::npos) semi = v.size();
      std::string piece(trim(std::string_view(v).substr(start, semi - start)));
      // An empty piece (a trailing ";") names no command.
      if (!piece.empty()) addOnce(ethtoolCmds, piece);
      start = semi + 1;
    }
  }
  return true;
}

bool DbFileNetworkd::writeFile(DbFileOpIni& op) {
  std::optional<std::string> value;
  if (!ethtoolCmds.empty()) {
    std::string joined;
    for (const auto& c : ethtoolCmds) {
      if (!joined.empty()) joined += "; ";
      joined += c;
    }
    // The commands above are written as "-K eth0 gro on; -A eth0 rx off" with the quotes. No value
    // removes the entry.
    value = "\"" + joined + "\"";
  }
  auto set = op.copyWith("ETHTOOL_OPTS", value);
  setVal(set);
  return DbFileIni::writeFile(op);
}

}  // namespace orv
