#pragma once
// Settings files under one locking discipline: open, take an exclusive lock on the whole file
// without waiting, do the whole read-modify-write under the lock, release, close; when the lock
// cannot be had, try again, up to 50 attempts 100 ms apart.
//
// The lock is an open-file-description record lock (F_OFD_SETLK, write kind, whole file). It
// conflicts with every other holder: other processes (including classic fcntl locks) and other
// handles of this process, so workers and background tasks of the service exclude each other
// too.
//
// Writes replace the file whole: the new content goes to a locked temporary file in the same
// folder, is flushed to disk and renamed over the file, then the folder is flushed. A crash at
// any point leaves either the old or the new content. A party that waited for the lock on the
// replaced file notices after locking that the path names another file now, and opens and locks
// that one instead. Files are created with mode 0600, folders with 0700.
//
// Every locked operation has two forms: the plain one pauses its thread between attempts; the
// one ending in Async pauses on a timer of the calling coroutine's executor, so a worker keeps
// serving other requests while it waits for a busy file.
#include <chrono>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orv {

using JsonObj = nlohmann::ordered_json;

// The two errors that escape a locked operation: the existence test failing and closing a
// handle failing after a failed attempt. Both name the file's path.
struct DbFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The record of one locked operation; subclasses add what their action needs.
struct DbFileOp {
  int handle = -1;   // the open file while the lock is held
  std::string path;  // the file's path while the lock is held
};

namespace asio = boost::asio;

class DbFile {
 public:
  enum class Mode { read, write, append };

  static constexpr int kAttempts = 50;
  static constexpr int kPauseMs = 100;
  // The pause between attempts (kPauseMs). Tests that wait for a lock held to the end shorten it,
  // so that all the attempts cost them milliseconds instead of seconds.
  static std::chrono::milliseconds retryPause();
  static void setRetryPause(std::chrono::milliseconds pause);

  explicit DbFile(std::string path) : file_(std::move(path)) {}
  virtual ~DbFile() = default;

  const std::string& path() const { return file_; }
  const std::string& toString() const { return file_; }

  // Deletes the file if it exists, without the lock; every error is ignored.
  void unsafeDeleteFile() const;

  // The locking loop shared by every file kind. In mode read a missing file ends the operation
  // at once with true and the action is not run; modes write and append create the directory
  // chain and the empty file first. Returns the action's result, or false when no attempt got
  // the lock (or every attempt's action threw).
  bool lockAndExecFileOp(DbFileOp& op, Mode mode,
                         const std::function<bool(DbFileOp&)>& action) const;
  asio::awaitable<bool> lockAndExecFileOpAsync(DbFileOp& op, Mode mode,
                                               std::function<bool(DbFileOp&)> action) const;

  // Raw helpers for actions; each works on the locked handle.
  static std::optional<std::string> readAsString(int handle);
  // Lines split at "\n", "\r\n" or "\r"; a final terminator gives no extra empty line.
  static std::optional<std::vector<std::string>> readAsLines(int handle);
  // Inside a locked operation on `handle`: replaceContent. Otherwise truncates and writes in place.
  static bool writeString(int handle, std::string_view text);
  // Replaces the locked file of `op` by a new file holding `text` (see above); op.handle is then
  // the new file, still locked. False (file unchanged) when any step fails.
  static bool replaceContent(DbFileOp& op, std::string_view text);
  static bool truncate(int handle);

 private:
  std::string file_;
};

template <class T>
struct DbVal {
  bool ok = false;
  std::optional<T> value;
};

class DbFileJson : public DbFile {
 public:
  using DbFile::DbFile;

  // Locked read of one member. ok is true when the read ran or the file does not exist; the
  // value is present when the member exists and has type T (std::string, bool, int64_t,
  // std::vector<std::string>, or JsonObj for any value).
  template <class T>
  DbVal<T> getVal(const std::string& key) const {
    auto [ok, v] = getJson(key);
    DbVal<T> out;
    out.ok = ok;
    if (v) out.value = as<T>(*v);
    return out;
  }

  // The Async forms keep what they need; the file object may be a temporary.
  template <class T>
  asio::awaitable<DbVal<T>> getValAsync(std::string key) const {
    return toVal<T>(getJsonAsync(std::move(key)));
  }

  // Locked read-modify-write of one member; an absent value removes it. The whole file is
  // rewritten even when nothing changed. False when the lock was not obtained.
  bool setVal(const std::string& key, std::optional<JsonObj> value) const;
  asio::awaitable<bool> setValAsync(std::string key, std::optional<JsonObj> value) const;

  // Locked read, `action` on the object, and a rewrite only when the action returns true. True
  // whenever the locked operation ran. The action must not use this file itself.
  bool lockAndExecOp(const std::function<bool(JsonObj& data)>& action) const;
  asio::awaitable<bool> lockAndExecOpAsync(std::function<bool(JsonObj& data)> action) const;

  // Operations on the in-memory copy `cache`; each file access holds the lock only for itself.
  bool unsafeReadFile();
  template <class T>
  DbVal<T> unsafeGetVal(const std::string& key) const {
    DbVal<T> out;
    out.ok = true;
    auto it = cache_.find(key);
    if (it != cache_.end()) out.value = as<T>(*it);
    return out;
  }
  bool unsafeSetVal(const std::string& key, std::optional<JsonObj> value);
  bool unsafeWriteFile() const;

  const JsonObj& cache() const { return cache_; }

  // The text of a settings file: two blanks per level, members in order, no final newline.
  static std::string encode(const JsonObj& data);
  // Lenient decoding: anything but a JSON object (empty, invalid UTF-8, not JSON, not an
  // object) is an empty object.
  static JsonObj decode(std::string_view text);

  template <class T>
  static std::optional<T> as(const JsonObj& v) {
    if constexpr (std::is_same_v<T, JsonObj>) {
      return v;
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (v.is_string()) return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (v.is_boolean()) return v.get<bool>();
    } else if constexpr (std::is_same_v<T, int64_t>) {
      if (v.is_number_integer()) return v.get<int64_t>();
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      if (!v.is_array()) return std::nullopt;
      std::vector<std::string> out;
      for (const auto& e : v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
      }
      return out;
    } else {
      static_assert(sizeof(T) == 0, "unsupported settings value type");
    }
    return std::nullopt;
  }

 private:
  std::pair<bool, std::optional<JsonObj>> getJson(const std::string& key) const;
  template <class T>
  static asio::awaitable<DbVal<T>> toVal(
      asio::awaitable<std::pair<bool, std::optional<JsonObj>>> read) {
    auto [ok, v] = co_await std::move(read);
    DbVal<T> out;
    out.ok = ok;
    if (v) out.value = as<T>(*v);
    co_return out;
  }
  asio::awaitable<std::pair<bool, std::optional<JsonObj>>> getJsonAsync(std::string key) const;

  JsonObj cache_ = JsonObj::object();
};

// The settings files of the service, in the configuration directory (ORVANES_ETC_DIR, default
// /etc/tarvikor/orvanes). Each call gives a new file object.
std::string cfgDirPath();
DbFileJson miscCfgFile();      // config.json
DbFileJson sysRptCfgFile();    // sysreport.json
std::string ethtoolCfgPath();  // ethtool.json

}  // namespace orv
