#pragma once
// Running host tools. Commands are started by name through PATH with an argument vector; no
// shell is involved unless `command` itself is one.
//
// Every run is bounded: it has a deadline and a cap on its standard output. A tool that runs past
// its deadline or writes more than the cap is killed (with every process it started in its
// process group) and reported as failed. Children see none of the service's descriptors beyond
// standard input, output and error, and none of the deployment secrets in their environment.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv {

struct ShellResult {
  int exitCode = -1;    // -1 when the command could not be started; 128 + n after signal n
  std::string output;   // standard output, leading and trailing white space removed
  bool killed = false;  // ran past its deadline or its output cap and was killed
};

inline constexpr std::chrono::milliseconds kShellTimeout{30000};
inline constexpr size_t kShellMaxOutput = 8u << 20;

struct ShellOptions {
  std::optional<std::string> wd;                              // working directory
  std::vector<std::pair<std::string, std::string>> extraEnv;  // added to (or replacing in) the env
  std::chrono::milliseconds timeout = kShellTimeout;          // killed after this long
  size_t maxOutput = kShellMaxOutput;                         // killed when it writes more
};

// Runs `command` with `args`, waits for it and returns its exit code and trimmed standard
// output. Standard input is empty and standard error is discarded. Never throws: a command
// that cannot be started gives (-1, ""); one that is killed for its deadline or its output cap
// gives (128 + SIGKILL, "") with `killed` set.
ShellResult shellExec(const std::string& command, const std::vector<std::string>& args,
                      const ShellOptions& opts = {});

inline ShellResult shellExec(const std::string& command, const std::vector<std::string>& args,
                             const std::string& wd) {
  ShellOptions opts;
  opts.wd = wd;
  return shellExec(command, args, opts);
}

// True when the command started and exited with code 0.
bool shellExecOk(const std::string& command, const std::vector<std::string>& args);

// The environment a child process gets, as NAME=value entries: this process's environment
// without the deployment secrets (and their _FILE forms), with `extra` added or replacing.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra = {});

}  // namespace orv
