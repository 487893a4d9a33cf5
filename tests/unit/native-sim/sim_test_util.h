// Helpers of the simulator tests: temporary folders, the library loaded by path, the tool run
// as a child process with its own environment and standard input.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../../../native-sim/include/pelk.h"

// The process environment, which runTool copies as the base of the child's environment.
extern char** environ;

namespace simtest {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

inline const std::string kSys = "/api/v1/Systems/srv7";
inline const std::string kFunc = kSys + "/PcieFunctions/0123";
inline const std::string kMpd = kSys + "/MpDirectors/0";
// The fixture path is fixed at build time by a directory macro.
inline const std::string kFixture =
    std::string(ORVANES_FIXTURES_DIR) + "/native-sim/small-inventory.json";

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pelksim-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates a folder with a unique name, so it
    // needs the writable data() buffer.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing inside the destructor.
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readText(const std::string& path) {
  // Binary mode keeps the bytes exactly as stored.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeText(const std::string& path, const std::string& text) {
  // Truncates any existing file, so the text replaces it entirely.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Sets an environment variable for the life of the object (empty value: unset).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // The old value is saved before anything changes so the destructor can restore it; a variable
    // that was unset before is unset again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old, hadOld_ = true;
    if (value.empty())
      unsetenv(name_.c_str());
    else
      setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (hadOld_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool hadOld_ = false;
};

struct CallResult {
  // rc stays -1 and hadText stays false until a call result is decoded.
  int rc = -1;
  bool hadText = false;
  Json json;
};

// One loaded instance of libpelk.so, as the service uses it: load, call, free, unload.
class Lib {
 public:
  Lib() {
    // RTLD_NOW resolves every symbol at load time and RTLD_LOCAL keeps them out of the global
    // namespace. A failed load is recorded as a non-fatal test failure and leaves handle_ null.
    handle_ = dlopen(PELK_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) ADD_FAILURE() << dlerror();
  }
  ~Lib() {
    if (handle_) dlclose(handle_);
  }
  // Not copyable, so each successful dlopen is matched by exactly one dlclose.
  Lib(const Lib&) = delete;
  Lib& operator=(const Lib&) = delete;

  template <typename Fn>
  Fn* sym(const char* name) {
    // Looks the export up only when the library loaded, and casts the address to the requested
    // function type.
    void* p = handle_ ? dlsym(handle_, name) : nullptr;
    if (!p) ADD_FAILURE() << "missing export " << name;
    return reinterpret_cast<Fn*>(p);
  }

  CallResult decode(PelkJsonOut out) {
    CallResult r;
    r.rc = out.result;
    if (out.json) {
      r.hadText = true;
      // Parsing without exceptions turns text that is not JSON into a discarded value instead of
      // throwing.
      r.json = Json::parse(out.json, nullptr, false);
      // The text was allocated by the library and goes back to the library's own free function,
      // which has to happen while the instance is still loaded.
      sym<void(char*)>("PelkStrFree")(out.json);
    }
    return r;
  }

  CallResult adap(const char* name, int32_t elem, const std::string& path, const std::string& id) {
    // Local copies give writable buffers for the char* fields, alive until the call returns.
    std::string p = path, i = id;
    // The element number goes in the second field; the other pointers and the sizes stay empty.
    PelkAdapIn in{1, elem, p.data(), i.data(), nullptr, nullptr, 0, 0};
    return decode(sym<PelkJsonOut(PelkAdapIn)>(name)(in));
  }
  CallResult beacon(const std::string& path, const std::string& id, int start) {
    std::string p = path, i = id;
    PelkAdapIn in{1, -1, p.data(), i.data(), nullptr, nullptr, 0, 0};
    // The beacon state is a separate argument beside the input record.
    return decode(sym<PelkJsonOut(PelkAdapIn, int)>("PelkAdapLocateBeacon")(in, start));
  }
  CallResult flash(const std::string& path, const std::string& id, const std::string& image) {
    std::string p = path, i = id;
    std::vector<uint8_t> data(image.begin(), image.end());
    // An empty image is passed as a null pointer with length 0.
    PelkAdapIn in{1,
                  -1,
                  p.data(),
                  i.data(),
                  nullptr,
                  data.empty() ? nullptr : data.data(),
                  static_cast<int32_t>(data.size()),
                  0};
    return decode(sym<PelkJsonOut(PelkAdapIn)>("PelkAdapUpdFlash")(in));
  }
  CallResult stor(const char* name, int32_t port, const std::string& path, const std::string& id,
                  int32_t targ, int32_t lu, int32_t level = 4) {
    std::string p = path, i = id;
    PelkAdapIn in{1, port, p.data(), i.data(), nullptr, nullptr, 0, 0};
    // Query level, target and unit go in their own record, passed before the adapter record; the
    // port number uses the element field.
    PelkStorIn st{level, targ, lu};
    return decode(sym<PelkJsonOut(PelkStorIn, PelkAdapIn)>(name)(st, in));
  }
  CallResult mp(const char* name, const std::string& path, const std::string& mpd, const char* ps) {
    std::string p = path, d = mpd, s = ps ? ps : "";
    // A null path-set id stays null rather than becoming an empty string.
    PelkMpIn in{-1, 0, p.data(), d.data(), ps ? s.data() : nullptr, nullptr, nullptr, 0, 0};
    return decode(sym<PelkJsonOut(PelkMpIn)>(name)(in));
  }
  CallResult mlx(const std::string& name) {
    std::string n = name;
    return decode(sym<PelkJsonOut(char*)>("PelkMlxGetPhyStats")(n.data()));
  }

 private:
  void* handle_ = nullptr;
};

struct ToolResult {
  int exitCode = -1;
  std::string out, err;
  // Returns a discarded value rather than throwing when the output is not JSON.
  Json json() const { return Json::parse(out, nullptr, false); }
};

// Runs the tool with args, environment overrides (empty value: removed) and standard input.
inline ToolResult runTool(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& input = {}) {
  // Standard input, output and error go through files in a temporary folder that is removed on
  // return.
  TempDir io;
  writeText(io.file("in"), input);
  // argv[0] is the tool path, followed by the given arguments and a terminating null.
  std::vector<std::string> argStore{PELK_TOOL_PATH};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  // Copies the parent's environment minus every overridden key, then adds the overrides that have
  // a value, so an empty value removes the key.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    if (!env.count(key)) envStore.push_back(kv);
  }
  for (const auto& [k, v] : env)
    if (!v.empty()) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  // O_CLOEXEC closes these descriptors at exec, but the copies dup2 makes on 0, 1 and 2 lack that
  // flag, so the tool keeps only its standard streams.
  int in = open(io.file("in").c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve failed; _exit leaves the child without running the test process's
    // exit handlers, with the conventional code 127.
    _exit(127);
  }
  close(in);
  close(out);
  close(err);
  int status = 0;
  waitpid(pid, &status, 0);
  ToolResult r;
  // A child ended by a signal reports -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The files are read only after waitpid, when the child has finished writing.
  r.out = readText(io.file("out"));
  r.err = readText(io.file("err"));
  return r;
}

// The first status entry of a result object, or null.
inline Json firstSts(const Json& j) {
  // A missing, non-array or empty Status gives a null value, which callers check with is_object.
  if (j.is_object() && j.contains("Status") && j["Status"].is_array() && !j["Status"].empty())
    return j["Status"][0];
  return Json();
}

}  // namespace simtest
