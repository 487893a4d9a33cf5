#include "config/db_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// Creates the parent directories and the empty file; errors are left to the open that follows.
void createEmpty(const std::string& path) {
  std::error_code ec;
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

void pauseBeforeRetry() {
  std::this_thread::sleep_for(std::chrono::milliseconds(DbFile::kPauseMs));
}

}  // namespace

void DbFile::unsafeDeleteFile() const {
  std::error_code ec;
  fs::remove(file_, ec);
}

bool DbFile::lockAndExecFileOp(DbFileOp& op, Mode mode,
                               const std::function<bool(DbFileOp&)>& action) const {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::error_code ec;
    bool exists = fs::exists(file_, ec);
    if (ec) throw DbFileError("Cannot check existence of file " + file_);
    if (!exists) {
      if (mode == Mode::read) return true;
      createEmpty(file_);
    }

    int fd = open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;  // no such path: try again at once
      pauseBeforeRetry();
      continue;
    }
    op.handle = fd;
    bool done = false;
    bool result = false;
    if (tryLock(fd)) {
      try {
        result = action(op);
        done = true;
      } catch (...) {
        // The attempt failed; the next one reads the file afresh.
      }
      unlock(fd);
    }
    int closed = close(fd);
    op.handle = -1;
    if (done) return result;
    if (closed != 0 && errno != EINTR) throw DbFileError("Cannot close file " + file_);
    pauseBeforeRetry();
  }
  return false;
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

bool DbFile::writeString(int handle, std::string_view text) {
  if (!truncate(handle)) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(handle, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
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

std::pair<bool, std::optional<JsonObj>> DbFileJson::getJson(const std::string& key) const {
  DbFileOpJson op;
  op.key = key;
  bool ok = lockAndExecFileOp(op, Mode::read, [](DbFileOp& base) {
    auto& o = static_cast<DbFileOpJson&>(base);
    readJson(o);
    auto it = o.data.find(o.key);
    o.val = it == o.data.end() ? std::nullopt : std::optional<JsonObj>(*it);
    return true;
  });
  if (!ok) return {false, std::nullopt};
  return {true, std::move(op.val)};
}

bool DbFileJson::setVal(const std::string& key, std::optional<JsonObj> value) const {
  DbFileOpJson op;
  op.key = key;
  op.val = std::move(value);
  return lockAndExecFileOp(op, Mode::append, [](DbFileOp& base) {
    auto& o = static_cast<DbFileOpJson&>(base);
    readJson(o);
    setMember(o.data, o.key, o.val);
    writeJson(o);
    return true;
  });
}

bool DbFileJson::lockAndExecOp(const std::function<bool(JsonObj& data)>& action) const {
  DbFileOpJson op;
  return lockAndExecFileOp(op, Mode::append, [&action](DbFileOp& base) {
    auto& o = static_cast<DbFileOpJson&>(base);
    readJson(o);
    if (action(o.data)) writeJson(o);
    return true;
  });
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
