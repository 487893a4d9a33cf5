// The only unit that starts the tool: Boost.Process and the Asio pipes stay here.
// std::filesystem instead of Boost.Filesystem (no compiled Boost library needed); this mode of
// Boost.Process 1.81 leaves a few of its own includes to the user.
#define BOOST_PROCESS_USE_STD_FS 1
#include "native/pelk_exe.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
#include <boost/io/quoted.hpp>
#include <boost/optional.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>
#include <csignal>
#include <mutex>
#include <type_traits>

#include "host/self_metrics.h"
#include "host/shell.h"

namespace orv {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

std::vector<std::string> PelkExe::commandLine() const {
  std::vector<std::string> cl;
  cl.reserve(args.size() + 4);
  cl.push_back("-f");
  cl.push_back(funcName);
  cl.insert(cl.end(), args.begin(), args.end());
  if (stdinJson) {
    if (!isValidUtf8(*stdinJson)) throw PelkError("Tool input is not UTF-8");
    cl.push_back("-j");
    cl.push_back(std::to_string(utf16Length(*stdinJson)));
  }
  return cl;
}

namespace {

// A tool that exits without reading its input must not take the service down with SIGPIPE;
// the failed write is reported as an error instead.
void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// The child leads a process group of its own, so a run that is killed takes its helpers along.
struct OwnProcessGroup {
  template <class Launcher>
  boost::system::error_code on_exec_setup(Launcher&, const std::filesystem::path&,
                                          const char* const*&) {
    ::setpgid(0, 0);
    return {};
  }
};

// The child inherits no descriptor beyond its standard three. Boost.Process 1.81 means to close
// the others itself, but its Linux loop skips every gap between the descriptors it keeps, so
// sockets and files of the service would reach the tool. Marking them close-on-exec here (after
// the standard three are in place) also leaves the launcher's own exec-error pipe working.
struct NoInheritedDescriptors {
  template <class Launcher>
  boost::system::error_code on_exec_setup(Launcher&, const std::filesystem::path&,
                                          const char* const*&) {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return {};
    // Kernels before 5.11: each descriptor in turn (fcntl is safe between fork and exec).
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 ? max : 65536); ++fd) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    return {};
  }
};

// The child's environment: `env` (NAME=value entries) instead of this process's.
struct ChildEnvironment {
  explicit ChildEnvironment(const std::vector<std::string>& env) {
    for (const auto& e : env) ptrs.push_back(e.c_str());
    ptrs.push_back(nullptr);
  }
  template <class Launcher>
  boost::system::error_code on_setup(Launcher& launcher, const std::filesystem::path&,
                                     const char* const*) {
    launcher.env = ptrs.data();
    return {};
  }
  std::vector<const char*> ptrs;
};

// Process-wide run slots. A waiter holds a timer that expires at the end of its bounded wait;
// a freed slot is handed to the first waiter by cancelling its timer on its own executor.
class RunSlots {
 public:
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    bool granted = false;
  };

  static RunSlots& instance() {
    static RunSlots slots;
    return slots;
  }

  asio::awaitable<bool> acquire(std::chrono::milliseconds wait) {
    auto ex = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(ex);
    {
      std::lock_guard lock(mutex_);
      if (inUse_ < PelkExe::kMaxConcurrentRuns && waiters_.empty()) {
        ++inUse_;
        co_return true;
      }
      waiter->timer.expires_after(wait);
      waiters_.push_back(waiter);
    }
    boost::system::error_code ec;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(mutex_);
    if (waiter->granted) co_return true;
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
    co_return false;
  }

  void release() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      --inUse_;
      return;
    }
    // The slot passes straight to the first waiter.
    auto next = waiters_.front();
    waiters_.erase(waiters_.begin());
    next->granted = true;
    asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
  }

 private:
  std::mutex mutex_;
  int inUse_ = 0;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

struct SlotGuard {
  bool held = false;
  ~SlotGuard() {
    if (held) RunSlots::instance().release();
  }
};

asio::awaitable<void> readAll(asio::readable_pipe& pipe, std::string& into, bool keep) {
  char chunk[16384];
  size_t total = 0;
  for (;;) {
    boost::system::error_code ec;
    size_t n = co_await pipe.async_read_some(asio::buffer(chunk),
                                             asio::redirect_error(asio::use_awaitable, ec));
    total += n;
    if (keep) into.append(chunk, n);
    if (total > PelkExe::kMaxOutput) throw PelkError("Tool output exceeds its limit");
    if (ec == asio::error::eof) co_return;
    if (ec) throw PelkError("Reading the tool's output failed: " + ec.message());
  }
}

asio::awaitable<void> feed(asio::writable_pipe& pipe, const std::optional<std::string>& text) {
  if (text && !text->empty()) {
    boost::system::error_code ec;
    co_await asio::async_write(pipe, asio::buffer(*text),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      pipe.close();
      throw PelkError("Writing the tool's input failed: " + ec.message());
    }
  }
  pipe.close();
}

struct RunIo {
  asio::readable_pipe& out;
  asio::readable_pipe& err;
  asio::writable_pipe& in;
  bp::process& proc;
  const PelkExe& self;
  PelkExeOutput& r;
};

// Drains both outputs while the input is written, so a tool that writes much before it reads
// cannot block on a full pipe; then reaps the child.
asio::awaitable<bool> collect(RunIo io) {
  using namespace asio::experimental::awaitable_operators;
  auto outAll = readAll(io.out, io.r.out, io.self.keepOutput);
  auto errAll = readAll(io.err, io.r.err, io.self.keepOutput);
  auto input = feed(io.in, io.self.stdinJson);
  co_await (std::move(outAll) && std::move(errAll) && std::move(input));
  boost::system::error_code ec;
  io.r.exitCode = co_await io.proc.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw PelkError("Waiting for " + io.self.exePath + " failed: " + ec.message());
  co_return true;
}

// Kills the run's process group when its deadline passes before the run has ended. Lives in
// the timer's handler, so it may outlast the run itself.
struct Watchdog {
  struct State {
    pid_t pid = -1;
    bool ended = false;
    bool fired = false;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  asio::steady_timer timer;

  Watchdog(const asio::any_io_executor& ex, pid_t pid, std::chrono::milliseconds after)
      : timer(ex, after) {
    state->pid = pid;
    timer.async_wait([st = state](const boost::system::error_code& ec) {
      if (ec || st->ended || st->pid <= 0) return;
      st->fired = true;
      ::kill(-st->pid, SIGKILL);
      ::kill(st->pid, SIGKILL);
    });
  }
  ~Watchdog() { end(); }
  void end() {
    state->ended = true;
    timer.cancel();
  }
};

// Kills the child's whole process group and reaps the child.
void killAndReap(bp::process& proc) {
  const pid_t pid = proc.id();
  if (pid > 0) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  boost::system::error_code ec;
  if (proc.running(ec)) proc.wait(ec);
}

}  // namespace

asio::awaitable<PelkExeOutput> PelkExe::run(PelkExe self) {
  using namespace asio::experimental::awaitable_operators;
  ignoreSigpipe();
  auto cl = self.commandLine();
  auto ex = co_await asio::this_coro::executor;

  SelfCallTimer timer(SelfCall::nativeTool);
  SlotGuard slot;
  slot.held = co_await RunSlots::instance().acquire(kSlotWait);
  if (!slot.held) throw PelkError("Too many tool runs at once; " + self.exePath + " not started");

  asio::readable_pipe outPipe(ex);
  asio::readable_pipe errPipe(ex);
  asio::writable_pipe inPipe(ex);
  const std::vector<std::string> env = childEnvironment();

  std::optional<bp::process> proc;
  try {
    proc.emplace(ex, std::filesystem::path(self.exePath), cl,
                 bp::process_stdio{inPipe, outPipe, errPipe}, ChildEnvironment(env),
                 OwnProcessGroup{}, NoInheritedDescriptors{});
  } catch (const std::exception& e) {
    throw PelkError("Cannot start " + self.exePath + ": " + e.what());
  }

  PelkExeOutput r;
  std::exception_ptr failure;
  Watchdog watchdog(ex, proc->id(), self.timeout);
  try {
    co_await collect(RunIo{outPipe, errPipe, inPipe, *proc, self, r});
  } catch (...) {
    failure = std::current_exception();
  }
  watchdog.end();
  if (failure) {
    // The child may still run (its output was refused or its input failed): killed and reaped.
    killAndReap(*proc);
    std::rethrow_exception(failure);
  }
  if (watchdog.state->fired) {
    // Ran past its deadline: reported as a failed run, whatever it wrote.
    PelkExeOutput killed;
    killed.exitCode = 128 + SIGKILL;
    co_return killed;
  }
  if (!isValidUtf8(r.out) || !isValidUtf8(r.err)) throw PelkError("Tool output is not UTF-8");
  timer.done(r.exitCode == 0);
  co_return r;
}

PelkExeAdap::PelkExeAdap(std::string exePath, std::string funcName, int discMethod,
                         const std::string& rsrcPath, const std::string& adapId,
                         std::optional<std::string> stdinJson)
    : PelkExe(std::move(exePath), std::move(funcName),
              {"-o", std::to_string(discMethod), "-u:" + rsrcPath, "-i", adapId, "-p", "0"},
              std::move(stdinJson)) {}

PelkExeMp::PelkExeMp(std::string exePath, std::string funcName, const std::string& rsrcPath,
                     const std::string& mpdId, const std::string& pathSetId,
                     std::optional<std::string> stdinJson)
    : PelkExe(std::move(exePath), std::move(funcName),
              {"-u:" + rsrcPath, "-i", mpdId, "-I", pathSetId, "-p", "0"}, std::move(stdinJson)) {}

}  // namespace orv
