/*
 * Runs host tools through posix_spawnp, searched on PATH, and returns their exit status and
 * standard output. childEnvironment builds the child's environment: secret names and their _FILE
 * forms are removed, and the extra entries are appended. shellExec starts the tool in its own
 * process group with standard output on a pipe. A poll loop then reads until end of file, the
 * deadline, a poll failure or the output cap; the last three kill the whole group. The child is
 * reaped in every case before the result is built, and shellExecOk reduces a run with default
 * options to a success check.
 */
#include "host/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host_env.h"
#include "host/parse.h"
#include "host/self_metrics.h"

extern char** environ;

namespace orv {
namespace {

// True only when `entry` starts with `name` and the next character is '='. For `name` "PATH",
// "PATH=/bin" matches, while "PATHEXT=x" and a bare "PATH" do not.
bool nameIs(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

// Pairs init with destroy, so every early return of shellExec releases the file actions.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

// Pairs init with destroy for the spawn attributes, in the same way as FileActions.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// Waits for `pid`, retrying on interrupts; the raw status, or absent when it cannot be had.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

}  // namespace

std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool drop = false;
    for (std::string_view secret : kSecretEnvNames) {
      if (nameIs(entry, secret)) drop = true;
      // Matches the secret's _FILE form: for a secret "TOKEN", the entry "TOKEN_FILE=/run/x" has
      // the prefix "TOKEN", and the rest "_FILE=/run/x" passes nameIs.
      if (entry.size() > secret.size() + 5 && entry.compare(0, secret.size(), secret) == 0 &&
          nameIs(entry.substr(secret.size()), "_FILE"))
        drop = true;
    }
    // Entries named in `extra` are dropped here and appended again below, so `extra` replaces
    // values instead of duplicating them. A name given twice in `extra` still ends up twice.
    for (const auto& [k, v] : extra)
      if (nameIs(entry, k)) drop = true;
    if (!drop) env.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

ShellResult shellExec(const std::string& command, const std::vector<std::string>& args,
                      const ShellOptions& opts) {
  ShellResult result;
  SelfCallTimer timer(SelfCall::hostTool, &result.exitCode);
  // An empty command returns the default result: exit code -1 and no output.
  if (command.empty()) return result;

  int out[2];
  // Both pipe ends are close-on-exec, so the parent's read end never reaches the child. The dup2
  // onto standard output gives the child a copy without that flag.
  if (pipe2(out, O_CLOEXEC) != 0) return result;

  FileActions actions;
  posix_spawn_file_actions_adddup2(&actions.fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions.fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing of the service (listening sockets, connections, open files) reaches the tool.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, STDERR_FILENO + 1);
  if (opts.wd) posix_spawn_file_actions_addchdir_np(&actions.fa, opts.wd->c_str());

  // Its own process group, so a tool that is killed takes what it started along.
  SpawnAttr attr;
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr.attr, 0);

  std::vector<char*> argv;
  // posix_spawnp takes non-const char pointers. The pointers stay valid because `command` and
  // `args` outlive the spawn call.
  argv.push_back(const_cast<char*>(command.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // envStore owns the strings that envp points into, so it must stay alive until posix_spawnp
  // returns.
  std::vector<std::string> envStore = childEnvironment(opts.extraEnv);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, command.c_str(), &actions.fa, &attr.attr, argv.data(), envp.data());
  // The parent closes its write end at once. The read end then reports end of file as soon as the
  // child, and whatever inherited its standard output, exit. Without this close the loop would
  // only end at the deadline.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  std::string output;
  char buf[4096];
  bool kill = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    // Each wait is capped at one second, so the deadline is checked again at least that often.
    // With 2500 ms left, poll waits at most 1000 ms.
    int pr = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (pr < 0 && errno == EINTR) continue;
    if (pr < 0) {
      kill = true;
      break;
    }
    // Poll timed out with no data; the loop goes back to recompute the time left.
    if (pr == 0) continue;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<size_t>(n));
      // The cap is checked after appending, so up to one buffer past maxOutput can be read before
      // the kill. The output is discarded in that case anyway.
      if (output.size() > opts.maxOutput) {
        kill = true;
        break;
      }
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      // End of file, or a read error other than EINTR or EAGAIN, ends reading; the child is then
      // reaped and its status reported normally.
      break;
    }
  }
  close(out[0]);

  // The child's process group id equals its pid (setpgroup 0), so -pid reaches everything it
  // started. The second kill covers the pid itself.
  if (kill) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  // The child is reaped even after a kill, so it does not remain as a zombie.
  auto status = reap(pid);
  if (kill) {
    // A killed run reports 128 + SIGKILL whatever waitpid returned, and leaves `output` empty.
    result.exitCode = 128 + SIGKILL;
    result.killed = true;
    return result;
  }
  // When waitpid fails, the result keeps exit code -1 and empty output.
  if (!status) return result;
  if (WIFEXITED(*status)) {
    result.exitCode = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    // A tool ended by a signal reports 128 plus the signal number: SIGTERM (15) gives 143.
    result.exitCode = 128 + WTERMSIG(*status);
  }
  result.output = std::string(trim(output));
  return result;
}

bool shellExecOk(const std::string& command, const std::vector<std::string>& args) {
  return shellExec(command, args).exitCode == 0;
}

}  // namespace orv
