#include "sim_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orv::pelksim {

namespace {

bool readFd(int fd, std::string& out);

// Reads a whole file; on failure errno tells why.
bool readWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = readFd(fd, out);
  int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

bool readFd(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  off_t off = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
}

bool writeFd(int fd, const std::string& text) {
  if (ftruncate(fd, 0) != 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

Result notAnObject(const std::string& path) {
  return failure(kErrInventory, "The adapter inventory " + path + " is not a JSON object.");
}

Result unreadable(const std::string& path) {
  return failure(kErrInventory, "The adapter inventory " + path + " cannot be read.");
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string adapterFile(const std::string& dir, const std::string& id) {
  return dir + "/adapter-" + id + ".json";
}

// Reads one adapter object of a split inventory into out. A missing file leaves out null when
// missingIsAbsent; every other failure is a result other than 0.
Result readAdapterFile(const std::string& dir, const std::string& id, bool missingIsAbsent,
                       Json& out) {
  const std::string path = adapterFile(dir, id);
  std::string text;
  if (!readWholeFile(path, text)) {
    if (missingIsAbsent && errno == ENOENT) return {};
    return unreadable(path);
  }
  out = Json::parse(text, nullptr, false);
  if (!out.is_object()) return notAnObject(path);
  return {};
}

// The whole inventory of a split inventory folder: index.json names the adapters in order (its
// "Adapters" member is a list of ids) and holds the rest of the inventory (the multipath part);
// each adapter is the object of adapter-<id>.json.
Result loadSplitWhole(const std::string& dir, Json& inventory) {
  const std::string indexPath = dir + "/index.json";
  std::string text;
  if (!readWholeFile(indexPath, text)) return unreadable(indexPath);
  Json index = Json::parse(text, nullptr, false);
  if (!index.is_object()) return notAnObject(indexPath);
  inventory = Json::object();
  inventory["Adapters"] = Json::object();
  for (auto it = index.begin(); it != index.end(); ++it) {
    if (it.key() != "Adapters") {
      inventory[it.key()] = std::move(it.value());
      continue;
    }
    if (!it->is_array())
      return failure(kErrInventory, "The adapters of " + indexPath + " are not a list.");
    for (const auto& idv : *it) {
      if (!idv.is_string() || !isPlainAdapterId(idv.get<std::string>()))
        return failure(kErrInventory, "The adapter inventory " + indexPath + " names adapter " +
                                          idv.dump() + ", which is not a plain name.");
      const std::string id = idv.get<std::string>();
      Json entry;
      if (Result r = readAdapterFile(dir, id, false, entry); r.rc != kOk) return r;
      inventory["Adapters"][id] = std::move(entry);
    }
  }
  return {};
}

// Only one adapter of a split inventory: its file alone, the index is not read.
Result loadSplitAdapter(const std::string& dir, const std::string& id, Json& inventory) {
  inventory = Json{{"Adapters", Json::object()}};
  if (!isPlainAdapterId(id)) return {};  // no such file can exist: not found
  Json entry;
  if (Result r = readAdapterFile(dir, id, true, entry); r.rc != kOk) return r;
  if (!entry.is_null()) inventory["Adapters"][id] = std::move(entry);
  return {};
}

// A single inventory file; with an adapter id the other adapters and the multipath part are
// skipped while parsing, so that only the one adapter is built.
Result loadFile(const std::string& path, const std::optional<std::string>& adapter,
                Json& inventory) {
  std::string text;
  if (!readWholeFile(path, text)) return unreadable(path);
  if (!adapter) {
    inventory = Json::parse(text, nullptr, false);
  } else {
    std::string top;
    const std::string& want = *adapter;
    Json::parser_callback_t keep = [&top, &want](int depth, Json::parse_event_t event,
                                                 Json& parsed) {
      if (event != Json::parse_event_t::key) return true;
      if (depth == 1) {
        top = parsed.get<std::string>();
        return top == "Adapters";
      }
      if (depth == 2 && top == "Adapters") return parsed.get<std::string>() == want;
      return true;
    };
    inventory = Json::parse(text, keep, false);
  }
  if (!inventory.is_object()) return notAnObject(path);
  return {};
}

Json* walkCreate(Json& root, const KeyPath& keys) {
  Json* cur = &root;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    if (!cur->is_object()) *cur = Json::object();
    cur = &(*cur)[keys[i]];
  }
  if (!cur->is_object()) *cur = Json::object();
  return cur;
}

}  // namespace

const Json* findAt(const Json& root, const KeyPath& keys) {
  const Json* cur = &root;
  for (const auto& k : keys) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(k);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

Json* findAt(Json& root, const KeyPath& keys) {
  return const_cast<Json*>(findAt(static_cast<const Json&>(root), keys));
}

bool isPlainAdapterId(const std::string& id) {
  return !id.empty() && id.size() <= 128 &&
         id.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") ==
             std::string::npos;
}

SimSession::SimSession(const SimEnv& env, Mode mode, const std::optional<std::string>& adapter) {
  if (!env.statePath.empty()) {
    // A read needs no state file yet; a change creates it.
    fd_ = mode == Mode::write ? ::open(env.statePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)
                              : ::open(env.statePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 && mode == Mode::read && errno == ENOENT) {
      // nothing changed so far
    } else if (fd_ < 0) {
      error_ = failure(kErrState, "The simulator state file " + env.statePath +
                                      " cannot be opened: " + std::strerror(errno) + ".");
      return;
    }
  }
  if (fd_ >= 0) {
    int op = mode == Mode::write ? LOCK_EX : LOCK_SH;
    while (flock(fd_, op) != 0) {
      if (errno != EINTR) {
        error_ = failure(kErrState, "The simulator state file cannot be locked.");
        return;
      }
    }
    std::string text;
    if (!readFd(fd_, text)) {
      error_ = failure(kErrState, "The simulator state file cannot be read.");
      return;
    }
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
      state_ = Json::parse(text, nullptr, false);
      if (!state_.is_object()) {
        error_ = failure(kErrState, "The simulator state file does not hold a JSON object.");
        return;
      }
    }
  }

  const bool split = isDirectory(env.inventoryPath);
  Result loaded = !split    ? loadFile(env.inventoryPath, adapter, inventory_)
                  : adapter ? loadSplitAdapter(env.inventoryPath, *adapter, inventory_)
                            : loadSplitWhole(env.inventoryPath, inventory_);
  if (loaded.rc != kOk) {
    error_ = std::move(loaded);
    return;
  }
  model_ = inventory_;
  if (!adapter) {
    model_.merge_patch(state_);
    return;
  }
  // Only the kept changes of this adapter: the rest of the state is not in the model.
  Json patch = Json::object();
  if (auto ads = state_.find("Adapters"); ads != state_.end()) {
    if (!ads->is_object()) {
      patch["Adapters"] = *ads;
    } else if (auto one = ads->find(*adapter); one != ads->end()) {
      patch["Adapters"][*adapter] = *one;
    }
  }
  model_.merge_patch(patch);
}

SimSession::~SimSession() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

void SimSession::put(const KeyPath& keys, const Json& value) {
  if (keys.empty()) return;
  (*walkCreate(model_, keys))[keys.back()] = value;
  (*walkCreate(state_, keys))[keys.back()] = value;
  changed_ = true;
}

void SimSession::erase(const KeyPath& keys) {
  if (keys.empty()) return;
  KeyPath parentKeys(keys.begin(), keys.end() - 1);
  if (Json* parent = findAt(model_, parentKeys); parent && parent->is_object())
    parent->erase(keys.back());
  (*walkCreate(state_, keys))[keys.back()] = nullptr;
  changed_ = true;
}

Result SimSession::commit() {
  if (!changed_ || fd_ < 0) return {};
  if (!writeFd(fd_, state_.dump(2) + "\n"))
    return failure(kErrState, "The simulator state file cannot be written.");
  changed_ = false;
  return {};
}

}  // namespace orv::pelksim
