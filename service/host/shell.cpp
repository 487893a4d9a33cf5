#include "host/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/parse.h"

extern char** environ;

namespace orv {
namespace {

// The environment of the child: ours, with `extra` added or replaced.
std::vector<std::string> childEnv(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [k, v] : extra) {
      if (entry.size() > k.size() && entry.substr(0, k.size()) == k && entry[k.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) {
    std::string entry = k;
    entry += '=';
    entry += v;
    env.push_back(std::move(entry));
  }
  return env;
}

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

}  // namespace

ShellResult shellExec(const std::string& command, const std::vector<std::string>& args,
                      const ShellOptions& opts) {
  ShellResult result;
  if (command.empty()) return result;

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;

  FileActions actions;
  posix_spawn_file_actions_adddup2(&actions.fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions.fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (opts.wd) posix_spawn_file_actions_addchdir_np(&actions.fa, opts.wd->c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** envArg = environ;
  if (!opts.extraEnv.empty()) {
    envStore = childEnv(opts.extraEnv);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    envArg = envp.data();
  }

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, command.c_str(), &actions.fa, nullptr, argv.data(), envArg);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return result;
  }

  std::string output;
  char buf[4096];
  while (true) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(out[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  result.output = std::string(trim(output));
  return result;
}

bool shellExecOk(const std::string& command, const std::vector<std::string>& args) {
  return shellExec(command, args).exitCode == 0;
}

}  // namespace orv
