#include "sim_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orv::pelksim {

namespace {

bool readWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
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

SimSession::SimSession(const SimEnv& env, Mode mode) {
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

  std::string text;
  if (!readWholeFile(env.inventoryPath, text)) {
    error_ =
        failure(kErrInventory, "The adapter inventory " + env.inventoryPath + " cannot be read.");
    return;
  }
  inventory_ = Json::parse(text, nullptr, false);
  if (!inventory_.is_object()) {
    error_ = failure(kErrInventory,
                     "The adapter inventory " + env.inventoryPath + " is not a JSON object.");
    return;
  }
  model_ = inventory_;
  model_.merge_patch(state_);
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
