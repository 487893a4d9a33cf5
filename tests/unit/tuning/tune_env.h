#pragma once
// Shared set-up of the tuning and port settings tests: a private copy of one fixture host tree
// (SUSE, RHEL-like or Ubuntu-like) as host root, a private settings folder, and fake host tools
// first on PATH that record their arguments in a log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_env.h"
#include "host/os_props.h"

namespace orv::tunetest {

namespace fs = std::filesystem;

inline const fs::path kFixtures = fs::path(ORVANES_FIXTURES_DIR) / "tuning";

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Every regular file below `dir` with its content.
inline std::map<std::string, std::string> treeOf(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), dir).string()] = readFile(it->path());
  return out;
}

class EnvVar {
 public:
  EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~EnvVar() { set(old_); }
  void set(const std::optional<std::string>& v) {
    if (v)
      ::setenv(name_.c_str(), v->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TuneEnv {
 public:
  static constexpr const char* kTools[] = {
      "cpupower", "tuned-adm", "ethtool", "ip", "ifdown", "ifup", "nmcli", "systemctl", "ifconfig"};

  explicit TuneEnv(const std::string& host = "rhel") {
    std::string tmpl = (fs::temp_directory_path() / "orv-tune-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    root = dir / "root";
    etc = dir / "etc";
    bin = dir / "bin";
    log = dir / "tools.log";
    fs::create_directories(etc);
    fs::create_directories(bin);
    fs::copy(kFixtures / "hosts" / host, root, fs::copy_options::recursive);
    for (const char* t : kTools) fs::create_symlink(kFixtures / "bin" / "fake-tool", bin / t);
    oldEnv_ = hostEnv();
    HostEnv env = oldEnv_;
    env.hostRoot = root.string();
    env.etcDir = etc.string();
    env.tmpDir = dir.string();
    setHostEnv(env);
    os = OsProps::fromText(readFile(root / "etc/os-release"));
    const char* p = ::getenv("PATH");
    path_.emplace("PATH", bin.string() + ":" + (p ? p : "/usr/bin:/bin"));
    fakeLog_.emplace("FAKE_LOG", log.string());
  }
  ~TuneEnv() {
    setHostEnv(oldEnv_);
    path_.reset();
    fakeLog_.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  TuneEnv(const TuneEnv&) = delete;
  TuneEnv& operator=(const TuneEnv&) = delete;

  // The tool calls so far, one "name [arg] ..." per element.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(readFile(log));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  void clearCalls() const { fs::remove(log); }
  // Host root and settings folder, every file with its content.
  std::map<std::string, std::string> files() const {
    auto a = treeOf(root);
    for (auto& [k, v] : treeOf(etc)) a["etc:" + k] = v;
    return a;
  }

  fs::path dir, root, etc, bin, log;
  OsProps os;

 private:
  HostEnv oldEnv_;
  std::optional<EnvVar> path_, fakeLog_;
};

}  // namespace orv::tunetest
