#include "config/db_file.h"

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host/host_env.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

// Takes the exclusive whole-file lock without waiting.
bool tryLock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end and beyond
  fl.l_pid = 0;  // required for open-file-description locks
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void unlock(int fd) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &fl);
}

// Creates each missing directory of `dir` (mode 0700: settings are the service's own).
void createDirChain(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  createDirChain(dir.parent_path());
  ::mkdir(dir.c_str(), 0700);
}

// Creates the parent directories and the empty file (mode 0600); errors are left to the open
// that follows.
void createEmpty(const std::string& path) {
  createDirChain(fs::path(path).parent_path());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

// True when the open handle is still the file at `path`: a writer that replaced the file while
// this handle waited for the lock leaves it holding a file nobody reads any more.
bool stillAtPath(int fd, const std::string& path) {
  struct stat held {
  }, named{};
  if (fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino && held.st_nlink > 0;
}

// The operation whose action runs on this thread, so writeString can replace its file whole.
thread_local DbFileOp* tCurrentOp = nullptr;

struct CurrentOp {
  DbFileOp* saved;
  explicit CurrentOp(DbFileOp& op) : saved(tCurrentOp) { tCurrentOp = &op; }
  ~CurrentOp() { tCurrentOp = saved; }
};

// Outcome of one locked attempt.
enum class Attempt { done, retryNow, retryLater };

std::atomic<int64_t> gRetryPauseMs{DbFile::kPauseMs};

}  // namespace

std::chrono::milliseconds DbFile::retryPause() {
  return std::chrono::milliseconds(gRetryPauseMs.load(std::memory_order_relaxed));
}

void DbFile::setRetryPause(std::chrono::milliseconds pause) {
  gRetryPauseMs.store(pause.count(), std::memory_order_relaxed);
}

void DbFile::unsafeDeleteFile() const {
  std::error_code ec;
  fs::remove(file_, ec);
}

// One attempt of the locking loop: open, lock, check the locked file is the one at the path,
// run the action, release and close. `result` is the action's result when the attempt is done.
static Attempt attemptOnce(const std::string& file, DbFileOp& op, DbFile::Mode mode,
                           const std::function<bool(DbFileOp&)>& action, bool& result) {
  std::error_code ec;
  bool exists = fs::exists(file, ec);
  if (ec) throw DbFileError("Cannot check existence of file " + file);
  if (!exists) {
    if (mode == DbFile::Mode::read) {
      result = true;
      return Attempt::done;
    }
    createEmpty(file);
  }

  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Attempt::retryNow;  // no such path
    return Attempt::retryLater;
  }
  op.handle = fd;
  op.path = file;
  bool done = false;
  bool replaced = false;
  if (tryLock(fd)) {
    if (!stillAtPath(fd, file)) {
      replaced = true;  // replaced while we waited: open the new file and lock that
    } else {
      try {
        CurrentOp current(op);
        result = action(op);
        done = true;
      } catch (...) {
        // The attempt failed; the next one reads the file afresh.
      }
    }
    // The action may have replaced the file: op.handle is then the new, locked file.
    unlock(op.handle);
  }
  int closed = close(op.handle);
  int closeErrno = errno;
  op.handle = -1;
  if (done) return Attempt::done;
  if (closed != 0 && closeErrno != EINTR) throw DbFileError("Cannot close file " + file);
  return replaced ? Attempt::retryNow : Attempt::retryLater;
}

bool DbFile::lockAndExecFileOp(DbFileOp& op, Mode mode,
                               const std::function<bool(DbFileOp&)>& action) const {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool result = false;
    switch (attemptOnce(file_, op, mode, action, result)) {
      case Attempt::done:
        return result;
      case Attempt::retryNow:
        continue;
      case Attempt::retryLater:
        std::this_thread::sleep_for(retryPause());
        continue;
    }
  }
  return false;
}

// The locking loop with timer pauses. Takes the path by value: the file object that started it
// may be gone by the time the loop runs.
static asio::awaitable<bool> lockLoopAsync(std::string file, DbFileOp& op, DbFile::Mode mode,
                                           std::function<bool(DbFileOp&)> action) {
  std::optional<asio::steady_timer> timer;
  for (int attempt = 0; attempt < DbFile::kAttempts; ++attempt) {
    bool result = false;
    switch (attemptOnce(file, op, mode, action, result)) {
      case Attempt::done:
        co_return result;
      case Attempt::retryNow:
        continue;
      case Attempt::retryLater: {
        // The pause waits on a timer: the worker serves other requests meanwhile.
        if (!timer) timer.emplace(co_await asio::this_coro::executor);
        timer->expires_after(DbFile::retryPause());
        boost::system::error_code ec;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
    }
  }
  co_return false;
}

asio::awaitable<bool> DbFile::lockAndExecFileOpAsync(DbFileOp& op, Mode mode,
                                                     std::function<bool(DbFileOp&)> action) const {
  return lockLoopAsync(file_, op, mode, std::move(action));
}

std::optional<std::string> DbFile::readAsString(int handle) {
  struct stat st {};
  if (fstat(handle, &st) != 0) return std::nullopt;
  std::string text;
  text.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pread(handle, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // shorter than its length said
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  return text;
}

std::optional<std::vector<std::string>> DbFile::readAsLines(int handle) {
  auto text = readAsString(handle);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::string_view t(*text);
  size_t start = 0;
  while (start < t.size()) {
    size_t end = t.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(t.substr(start));
      break;
    }
    lines.emplace_back(t.substr(start, end - start));
    start = end + 1;
    if (t[end] == '\r' && start < t.size() && t[start] == '\n') ++start;
  }
  return lines;
}

bool DbFile::truncate(int handle) {
  if (ftruncate(handle, 0) != 0) return false;
  return lseek(handle, 0, SEEK_SET) == 0;
}

namespace {

bool writeAllAt0(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool DbFile::replaceContent(DbFileOp& op, std::string_view text) {
  if (op.handle < 0 || op.path.empty()) return false;
  const fs::path target(op.path);
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int tmp = mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
  if (tmp < 0) return false;
  auto fail = [&] {
    ::unlink(tmpl.c_str());
    close(tmp);
    return false;
  };
  // The new file is locked before it appears at the path, so the lock never lapses.
  if (!tryLock(tmp)) return fail();
  if (!writeAllAt0(tmp, text) || fsync(tmp) != 0) return fail();
  if (::rename(tmpl.c_str(), op.path.c_str()) != 0) return fail();
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  // The old file is gone from the path; its lock goes with its handle.
  unlock(op.handle);
  close(op.handle);
  op.handle = tmp;
  return true;
}

bool DbFile::writeString(int handle, std::string_view text) {
  // Inside a locked operation on this handle the file is replaced whole, so a crash leaves the
  // old content or the new one, never a part.
  if (tCurrentOp && tCurrentOp->handle == handle && !tCurrentOp->path.empty())
    return replaceContent(*tCurrentOp, text);
  if (!truncate(handle)) return false;
  return writeAllAt0(handle, text);
}

// ---- DbFileJson ----

namespace {

struct DbFileOpJson : DbFileOp {
  JsonObj data = JsonObj::object();
  std::string key;
  std::optional<JsonObj> val;
};

void readJson(DbFileOpJson& op) {
  auto text = DbFile::readAsString(op.handle);
  op.data = text ? DbFileJson::decode(*text) : JsonObj::object();
}

// A write that fails is an error of the attempt, so the loop tries again.
void writeJson(const DbFileOpJson& op) {
  if (!DbFile::writeString(op.handle, DbFileJson::encode(op.data))) {
    throw std::runtime_error("write failed");
  }
}

void setMember(JsonObj& data, const std::string& key, std::optional<JsonObj> val) {
  if (!val) {
    data.erase(key);
  } else {
    data[key] = std::move(*val);
  }
}

}  // namespace

std::string DbFileJson::encode(const JsonObj& data) {
  return data.dump(2, ' ', false, JsonObj::error_handler_t::replace);
}

JsonObj DbFileJson::decode(std::string_view text) {
  JsonObj v = JsonObj::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return JsonObj::object();
  return v;
}

namespace {

std::function<bool(DbFileOp&)> getAction() {
  return [](DbFileOp& base) {
    auto& o = static_cast<DbFileOpJson&>(base);
    readJson(o);
    auto it = o.data.find(o.key);
    o.val = it == o.data.end() ? std::nullopt : std::optional<JsonObj>(*it);
    return true;
  };
}

std::function<bool(DbFileOp&)> setAction() {
  return [](DbFileOp& base) {
    auto& o = static_cast<DbFileOpJson&>(base);
    readJson(o);
    setMember(o.data, o.key, o.val);
    writeJson(o);
    return true;
  };
}

std::function<bool(DbFileOp&)> execAction(const std::function<bool(JsonObj& data)>& action) {
  return [&action](DbFileOp& base) {
    auto& o = static_cast<DbFileOpJson&>(base);
    readJson(o);
    if (action(o.data)) writeJson(o);
    return true;
  };
}

}  // namespace

std::pair<bool, std::optional<JsonObj>> DbFileJson::getJson(const std::string& key) const {
  DbFileOpJson op;
  op.key = key;
  bool ok = lockAndExecFileOp(op, Mode::read, getAction());
  if (!ok) return {false, std::nullopt};
  return {true, std::move(op.val)};
}

// The asynchronous operations own everything they use (path, key, value, action): the file
// object they were called on may be a temporary.
static asio::awaitable<std::pair<bool, std::optional<JsonObj>>> getJsonCo(std::string file,
                                                                          std::string key) {
  DbFileOpJson op;
  op.key = std::move(key);
  bool ok = co_await lockLoopAsync(std::move(file), op, DbFile::Mode::read, getAction());
  if (!ok) co_return std::pair<bool, std::optional<JsonObj>>{false, std::nullopt};
  co_return std::pair<bool, std::optional<JsonObj>>{true, std::move(op.val)};
}

static asio::awaitable<bool> setValCo(std::string file, std::string key,
                                      std::optional<JsonObj> value) {
  DbFileOpJson op;
  op.key = std::move(key);
  op.val = std::move(value);
  co_return co_await lockLoopAsync(std::move(file), op, DbFile::Mode::append, setAction());
}

static asio::awaitable<bool> execOpCo(std::string file, std::function<bool(JsonObj& data)> action) {
  DbFileOpJson op;
  co_return co_await lockLoopAsync(std::move(file), op, DbFile::Mode::append, execAction(action));
}

asio::awaitable<std::pair<bool, std::optional<JsonObj>>> DbFileJson::getJsonAsync(
    std::string key) const {
  return getJsonCo(path(), std::move(key));
}

asio::awaitable<bool> DbFileJson::setValAsync(std::string key, std::optional<JsonObj> value) const {
  return setValCo(path(), std::move(key), std::move(value));
}

asio::awaitable<bool> DbFileJson::lockAndExecOpAsync(
    std::function<bool(JsonObj& data)> action) const {
  return execOpCo(path(), std::move(action));
}

bool DbFileJson::setVal(const std::string& key, std::optional<JsonObj> value) const {
  DbFileOpJson op;
  op.key = key;
  op.val = std::move(value);
  return lockAndExecFileOp(op, Mode::append, setAction());
}

bool DbFileJson::lockAndExecOp(const std::function<bool(JsonObj& data)>& action) const {
  DbFileOpJson op;
  return lockAndExecFileOp(op, Mode::append, execAction(action));
}

bool DbFileJson::unsafeReadFile() {
  DbFileOpJson op;
  bool ok = lockAndExecFileOp(op, Mode::read, [](DbFileOp& base) {
    readJson(static_cast<DbFileOpJson&>(base));
    return true;
  });
  cache_ = ok ? std::move(op.data) : JsonObj::object();
  return ok;
}

bool DbFileJson::unsafeSetVal(const std::string& key, std::optional<JsonObj> value) {
  setMember(cache_, key, std::move(value));
  return true;
}

bool DbFileJson::unsafeWriteFile() const {
  DbFileOpJson op;
  op.data = cache_;
  return lockAndExecFileOp(op, Mode::write, [](DbFileOp& base) {
    writeJson(static_cast<DbFileOpJson&>(base));
    return true;
  });
}

std::string cfgDirPath() {
  return hostEnv().etcDir;
}

DbFileJson miscCfgFile() {
  return DbFileJson((fs::path(cfgDirPath()) / "config.json").string());
}

DbFileJson sysRptCfgFile() {
  return DbFileJson((fs::path(cfgDirPath()) / "sysreport.json").string());
}

std::string ethtoolCfgPath() {
  return (fs::path(cfgDirPath()) / "ethtool.json").string();
}

}  // namespace orv
