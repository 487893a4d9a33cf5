/*
 * Resolves companion files relative to the executable's directory, which a test override replaces
 * when it is set. Development-tree locations under ../../../ are tried first where they exist;
 * otherwise the file beside the executable is used. The plugin lookup also picks the build output
 * for this machine's architecture.
 */
#include "host/paths.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "host/host_env.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}

std::string& overrideSlot() {
  static std::string dir;
  return dir;
}

bool isDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string pluginPath(std::string_view file) {
  fs::path linuxDir = pathRelativeToExe("../../../packages/pelk/linux");
  if (isDir(linuxDir)) {
    // For example linux/bldout/x86_64/libpelk.so on an x86_64 host; when that file is absent, the
    // name beside the executable is used.
    fs::path p = linuxDir / "bldout" / machineName() / file;
    if (pathExists(p)) return p.lexically_normal().string();
  }
  return pathRelativeToExe(file);
}

}  // namespace

std::string exeDir() {
  {
    std::lock_guard lock(overrideMutex());
    // The override is read under its lock; a non-empty value skips the /proc lookup.
    if (!overrideSlot().empty()) return overrideSlot();
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the current working directory stands in.
  if (ec) return fs::current_path(ec).string();
  return exe.parent_path().string();
}

void setExeDirOverride(std::string dir) {
  std::lock_guard lock(overrideMutex());
  overrideSlot() = std::move(dir);
}

std::string pathRelativeToExe(std::string_view relative) {
  return (fs::path(exeDir()) / fs::path(relative)).lexically_normal().string();
}

bool pathIsInRepo() {
  return pathExists(pathRelativeToExe("../../../packages")) &&
         pathExists(pathRelativeToExe("../../../shared"));
}

std::string pathToPluginLib() {
  return pluginPath("libpelk.so");
}

std::string pathToPluginExe() {
  return pluginPath("pelk");
}

std::string pathToPkg() {
  fs::path dir = pathRelativeToExe("../../../packages/restserver/lib/irqbalance");
  if (!isDir(dir)) dir = pathRelativeToExe("irqbalance");
  return (dir / "set_tarvik_affinity.sh").string();
}

std::string pathToLibrary() {
  fs::path dir = pathRelativeToExe("../../../../lib/diag/linux/expert");
  if (!isDir(dir)) dir = pathRelativeToExe("diag");
  return (dir / "getreport.sh").string();
}

std::string pathToTools() {
  std::string dir = pathRelativeToExe("../bldout");
  if (isDir(dir)) return dir;
  return fs::path(exeDir()).lexically_normal().string();
}

std::string pathToServerP12() {
  return pathRelativeToExe("server.p12");
}

std::string pathToTemp(std::string_view name) {
  return (fs::path(hostEnv().tmpDir) / fs::path(name)).string();
}

std::string machineName() {
  struct utsname u {};
  if (uname(&u) != 0) return {};
  std::string m = u.machine;
  // i386, i486, i586, i686 all read i386.
  if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") m = "i386";
  return m;
}

}  // namespace orv
