#pragma once
// Shared set-up of the system family tests: private settings and temporary folders, a fixture
// host tree, fake tools first on PATH, and an io_context to run handlers and background
// completions on (bounded waits only).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "host/host_env.h"

namespace orv {
namespace asio = boost::asio;
}  // namespace orv

namespace orv::systest {

namespace fs = std::filesystem;

inline const fs::path kFixtures = fs::path(ORVANES_FIXTURES_DIR) / "system";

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

// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class SystemTestBase : public ::testing::Test {
 protected:
  SystemTestBase() {
    std::string tmpl = (fs::temp_directory_path() / "orv-system-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    etc = dir / "etc";
    tmp = dir / "tmp";
    fs::create_directories(etc);
    fs::create_directories(tmp);
    oldEnv = hostEnv();
    useHost("performance");
  }
  ~SystemTestBase() override {
    setHostEnv(oldEnv);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Points the host root at one of the fixture host trees.
  void useHost(const std::string& name) {
    HostEnv env = oldEnv;
    env.etcDir = etc.string();
    env.tmpDir = tmp.string();
    env.hostRoot = (kFixtures / "hosts" / name).string();
    setHostEnv(env);
  }

  // Runs `aw` on the fixture's io_context until it completes (bounded).
  template <class T>
  T run(asio::awaitable<T> aw) {
    std::optional<T> out;
    std::exception_ptr err;
    bool done = false;
    asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
      err = e;
      if (!e) out = std::move(v);
      done = true;
    });
    pump([&] { return done; });
    if (!done) throw std::runtime_error("coroutine did not complete");
    if (err) std::rethrow_exception(err);
    return std::move(*out);
  }
  void run(asio::awaitable<void> aw) {
    run([](asio::awaitable<void> a) -> asio::awaitable<int> {
      co_await std::move(a);
      co_return 0;
    }(std::move(aw)));
  }

  // Runs the io_context until `cond` holds or 30 s have passed.
  bool pump(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond() && std::chrono::steady_clock::now() < end) {
      io.restart();
      io.run_for(std::chrono::milliseconds(10));
    }
    return cond();
  }

  ScopedEnv path{"PATH", (kFixtures / "bin").string() + ":" + std::string(::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")};
  ScopedEnv lscpu{"FAKE_LSCPU_OUT", (kFixtures / "lscpu" / "two_threads.txt").string()};
  asio::io_context io;
  fs::path dir, etc, tmp;
  HostEnv oldEnv;
};

}  // namespace orv::systest
