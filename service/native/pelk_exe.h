#pragma once
// The tool channel: one run of the library's command-line tool "pelk", started directly (no
// shell) on the calling worker's executor, with its standard input fed and its standard output
// and error collected concurrently.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/pelk_result.h"

namespace orv {

struct PelkExeOutput {
  int exitCode = 0;
  std::string out;  // standard output, UTF-8
  std::string err;  // standard error, UTF-8
};

class PelkExe {
 public:
  PelkExe(std::string exePath, std::string funcName, std::vector<std::string> args = {},
          std::optional<std::string> stdinJson = std::nullopt)
      : exePath(std::move(exePath)),
        funcName(std::move(funcName)),
        args(std::move(args)),
        stdinJson(std::move(stdinJson)) {}
  virtual ~PelkExe() = default;

  std::string exePath;                   // the tool
  std::string funcName;                  // passed after "-f"
  std::vector<std::string> args;         // the function's own arguments
  std::optional<std::string> stdinJson;  // written to standard input when present
  bool keepOutput = true;                // false: output is drained and dropped, never checked

  // Most output a run may produce on each stream; a run beyond it fails.
  static constexpr size_t kMaxOutput = 64u << 20;
  // Runs of the tool at once in this process; further runs wait for a slot, at most kSlotWait.
  static constexpr int kMaxConcurrentRuns = 4;
  static constexpr std::chrono::milliseconds kSlotWait{10000};
  static constexpr std::chrono::milliseconds kDefaultTimeout{120000};

  // A run still going after this long is killed (with everything it started) and reported as a
  // failed run: exit status 128 + SIGKILL, no output.
  std::chrono::milliseconds timeout = kDefaultTimeout;

  // "-f", funcName, args..., then "-j" and the length of stdinJson in UTF-16 code units when
  // there is standard input.
  std::vector<std::string> commandLine() const;

  // Runs the tool to its end. Throws PelkError when it cannot be started (also when no run slot
  // frees up within kSlotWait), its input cannot be written, or its output is not UTF-8 (or too
  // large). The tool gets the service's environment without the deployment secrets and no
  // descriptor beyond its three standard streams; it runs in its own process group. The run
  // works on a copy of this object, so the awaitable may outlive it.
  boost::asio::awaitable<PelkExeOutput> exec() const { return run(*this); }

  // exec, then the exit status and standard output decoded as a T (or a failure JsonData).
  template <class T>
  boost::asio::awaitable<std::shared_ptr<JsonData>> execJson() const {
    return runJson<T>(*this);
  }

 private:
  static boost::asio::awaitable<PelkExeOutput> run(PelkExe self);
  template <class T>
  static boost::asio::awaitable<std::shared_ptr<JsonData>> runJson(PelkExe self) {
    PelkExeOutput r = co_await run(std::move(self));
    co_return PelkJsonResult::deserialize<T>(PelkJsonResult::fromExe(r.exitCode, r.out));
  }
};

// "PelkAdapSetInfo": "-o" flags, "-u:" + resource path, "-i" adapter id, "-p" "0".
class PelkExeAdap : public PelkExe {
 public:
  PelkExeAdap(std::string exePath, std::string funcName, int discMethod,
              const std::string& rsrcPath, const std::string& adapId,
              std::optional<std::string> stdinJson);
};

// "PelkMpPsSetInfo": "-u:" + resource path, "-i" director id, "-I" path-set id, "-p" "0".
class PelkExeMp : public PelkExe {
 public:
  PelkExeMp(std::string exePath, std::string funcName, const std::string& rsrcPath,
            const std::string& mpdId, const std::string& pathSetId,
            std::optional<std::string> stdinJson);
};

}  // namespace orv
