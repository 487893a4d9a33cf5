/*
 * Keeps an interface's settings in two more places. One is the shared EthtoolCommands list in
 * config.json, edited under that file's lock. The others are the dispatcher scripts, each written
 * to a temporary file and renamed into place.
 */
#include "config/ethtool_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "host/host_env.h"

namespace orv {

namespace fs = std::filesystem;

bool ethtoolCommandsStore(const DbFileJson& misc, const std::string& ifc,
                          const std::vector<std::string>& cmds) {
  return misc.lockAndExecOp([&](JsonObj& data) {
    JsonObj list = JsonObj::array();
    auto it = data.find("EthtoolCommands");
    if (it != data.end() && it->is_array()) {
      for (const auto& e : *it) {
        // A plain substring test: with ifc "eth0", "-K eth0 gro on" is dropped. The new cmds go to
        // the end of the list.
        if (e.is_string() && e.get<std::string>().find(ifc) != std::string::npos) continue;
        list.push_back(e);
      }
    }
    for (const auto& c : cmds) list.push_back(c);
    if (list.empty()) {
      data.erase("EthtoolCommands");
    } else {
      data["EthtoolCommands"] = std::move(list);
    }
    // Always true, so the file is rewritten even when the list is unchanged.
    return true;
  });
}

std::string nmDispatcherDir() {
  return hostPath("/etc/NetworkManager/dispatcher.d");
}

bool nmDispatcherPresent() {
  std::error_code ec;
  return fs::is_directory(nmDispatcherDir(), ec);
}

namespace {

std::string scriptHead(const std::string& ifc) {
  // NetworkManager calls dispatcher scripts with the interface as $1 and the action as $2. The
  // body runs only when `ifc` comes up.
  return "#!/bin/bash\nif [ \"$1\" = \"" + ifc + "\" ] && [ \"$2\" = \"up\" ]; then\n";
}

}  // namespace

std::string dispatcherEthtoolScript(const std::string& ifc, const std::vector<std::string>& cmds) {
  std::string s = scriptHead(ifc);
  for (const auto& c : cmds) s += "    ethtool " + c + "\n";
  return s + "fi\n";
}

std::string dispatcherMtuScript(const std::string& ifc, int64_t mtu) {
  return scriptHead(ifc) + "    ifconfig $1 mtu " + std::to_string(mtu) + "\nfi\n";
}

bool writeScriptFile(const std::string& path, const std::string& content) {
  // The process id in the temporary name keeps two processes from writing the same temporary file.
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return false;
  // The mode given to open is reduced by the umask, so fchmod sets 0755 exactly.
  bool ok = ::fchmod(fd, 0755) == 0;
  size_t done = 0;
  while (ok && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  // Renaming within one folder swaps the file in one step. On any failure the temporary file is
  // removed.
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace orv
