#pragma once
// Running host tools. Commands are started by name through PATH with an argument vector; no
// shell is involved unless `command` itself is one.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv {

struct ShellResult {
  int exitCode = -1;   // -1 when the command could not be started; 128 + n after signal n
  std::string output;  // standard output, leading and trailing white space removed
};

struct ShellOptions {
  std::optional<std::string> wd;                              // working directory
  std::vector<std::pair<std::string, std::string>> extraEnv;  // added to (or replacing in) the env
};

// Runs `command` with `args`, waits for it and returns its exit code and trimmed standard
// output. Standard input is empty and standard error is discarded. Never throws: a command
// that cannot be started gives (-1, "").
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

}  // namespace orv
