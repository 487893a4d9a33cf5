/*
 * Builds the process's HostEnv from ORVANES_* environment overrides on top of the struct's
 * defaults, keeps one shared copy behind a mutex for hostEnv and setHostEnv, and reads the three
 * deployment secrets. fromEnv parses strictly and stops at the first bad variable, while hostEnv's
 * lazy load keeps defaults for bad values. Each secret comes from its variable, then its _FILE
 * form, then the systemd credential folder. scrubSecretsFromEnv then removes those variables and
 * overwrites their text.
 */
#include "host/host_env.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "host/parse.h"

namespace orv {
namespace {

// The value is copied into a string; nullopt means unset, which is not the same as set but empty.
std::optional<std::string> envVar(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Parses an integer override in [lo, hi]; unset keeps `value`.
bool intOverride(const char* name, int64_t lo, int64_t hi, int64_t& value, std::string& error) {
  auto text = envVar(name);
  if (!text || text->empty()) return true;
  // ORVANES_PORT=70000 fails the 1 to 65535 range, writes the message to `error` and leaves
  // `value` untouched; a set but empty variable counts as unset.
  auto n = intTryParseDec(trim(*text));
  if (!n || *n < lo || *n > hi) {
    error = std::string(name) + " must be an integer from " + std::to_string(lo) + " to " +
            std::to_string(hi) + ".";
    return false;
  }
  value = *n;
  return true;
}

bool textOverride(const char* name, std::string& value, std::string& error) {
  auto text = envVar(name);
  if (!text || text->empty()) return true;
  value = *text;
  return true;
}

bool pathOverride(const char* name, std::string& value, std::string& error) {
  auto text = envVar(name);
  if (!text || text->empty()) return true;
  // Only the leading slash is checked: "etc" or "./etc" is rejected, while any text starting with
  // '/' is kept as given.
  if (text->front() != '/') {
    error = std::string(name) + " must be an absolute path.";
    return false;
  }
  value = *text;
  return true;
}

// Loads every override; `strict` stops at the first malformed value.
bool loadInto(HostEnv& env, std::string& error, bool strict) {
  bool ok = true;
  // step folds each result into `ok` and tells the caller whether to go on: in strict mode the
  // first failure returns false with that variable's message; otherwise every variable is tried, a
  // bad one keeps its default, and `error` holds the last failure.
  auto step = [&](bool r) {
    ok = ok && r;
    return r || !strict;
  };
  // Integers go through 64-bit temporaries so the range check runs before narrowing; each checked
  // range fits its target type, so the casts below lose nothing.
  int64_t port = env.port, ssdp = env.ssdpPort, disc = env.discMethod;
  int64_t metricsCache = env.metricsCacheSeconds;
  if (!step(intOverride("ORVANES_PORT", 1, 65535, port, error))) return false;
  if (!step(textOverride("ORVANES_BIND", env.bind, error))) return false;
  if (!step(intOverride("ORVANES_SSDP_PORT", 1, 65535, ssdp, error))) return false;
  if (!step(pathOverride("ORVANES_ETC_DIR", env.etcDir, error))) return false;
  if (!step(pathOverride("ORVANES_TMP_DIR", env.tmpDir, error))) return false;
  // A deployment that moves the settings folder (development, tests) keeps its state beside the
  // settings unless it names a state folder too.
  const char* etcOverride = std::getenv("ORVANES_ETC_DIR");
  // This must run after the etcDir override, whose value it uses, and before the state override,
  // so an explicit state folder wins. A set but empty ORVANES_STATE_DIR blocks the derivation, and
  // pathOverride then treats it as unset, so stateDir stays /var/lib/orvanes.
  if (etcOverride != nullptr && *etcOverride != '\0' && std::getenv("ORVANES_STATE_DIR") == nullptr)
    env.stateDir = env.etcDir + "/state";
  if (!step(pathOverride("ORVANES_STATE_DIR", env.stateDir, error))) return false;
  if (!step(pathOverride("ORVANES_HOST_ROOT", env.hostRoot, error))) return false;
  if (!step(intOverride("ORVANES_DISC_METHOD", 0, INT32_MAX, disc, error))) return false;
  if (!step(intOverride("ORVANES_METRICS_CACHE", 0, 3600, metricsCache, error))) return false;
  env.port = static_cast<uint16_t>(port);
  env.ssdpPort = static_cast<uint16_t>(ssdp);
  env.discMethod = static_cast<int>(disc);
  env.metricsCacheSeconds = static_cast<int>(metricsCache);
  return ok;
}

// A function-local static is initialised on first call in a thread-safe way, before any use from
// other code.
std::mutex& envMutex() {
  static std::mutex m;
  return m;
}

std::optional<HostEnv>& envSlot() {
  static std::optional<HostEnv> env;
  return env;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // One line ending is dropped: "abc\r\n" becomes "abc", "abc\n\n" becomes "abc\n", and a final
  // "\r" with no "\n" after it is kept.
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

std::string lowerName(std::string_view var) {
  std::string lower;
  for (char c : var) lower.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  return lower;
}

}  // namespace

// Starts from the struct defaults, not from the installed settings, and leaves the shared slot
// alone.
std::optional<HostEnv> HostEnv::fromEnv(std::string& error) {
  HostEnv env;
  if (!loadInto(env, error, true)) return std::nullopt;
  return env;
}

// Returns a copy taken under the lock, so a concurrent setHostEnv never shows half-written fields;
// the first call fixes the loaded values until setHostEnv replaces them.
HostEnv hostEnv() {
  std::lock_guard lock(envMutex());
  auto& slot = envSlot();
  if (!slot) {
    HostEnv env;
    std::string ignored;
    loadInto(env, ignored, false);
    slot = std::move(env);
  }
  return *slot;
}

void setHostEnv(HostEnv env) {
  std::lock_guard lock(envMutex());
  envSlot() = std::move(env);
}

std::string hostPath(std::string_view path) {
  // With hostRoot "/host/", "/sys/class/net" becomes "/host/sys/class/net"; with the default "/"
  // the root trims to empty and the path is unchanged.
  if (path.empty() || path.front() != '/') return std::string(path);
  std::string root = hostEnv().hostRoot;
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + std::string(path);
}

std::optional<std::string> readSecret(std::string_view name, std::string& error) {
  std::string var(name);
  std::optional<std::string> value = envVar(var.c_str());
  std::string source = var;
  // A variable that is set but empty still counts as present: it skips the _FILE and credential
  // sources and fails with the empty-value error below.
  if (!value) {
    if (auto file = envVar((var + "_FILE").c_str()); file && !file->empty()) {
      source = var + "_FILE (" + *file + ")";
      value = readWholeFile(*file);
      // An unreadable named file ends the search with its own error; the credential folder is not
      // tried.
      if (!value) {
        error = "Cannot read the file named by " + var + "_FILE: " + *file;
        return std::nullopt;
      }
    }
  }
  if (!value) {
    if (auto dir = envVar("CREDENTIALS_DIRECTORY"); dir && !dir->empty()) {
      std::string lower = lowerName(var);
      // ORVANES_TOKEN_KEY is looked for as $CREDENTIALS_DIRECTORY/orvanes_token_key; an unreadable
      // credential leaves `value` absent and ends in the missing-setting error.
      std::string path = *dir + "/" + lower;
      value = readWholeFile(path);
      source = "credential " + lower;
    }
  }
  if (!value) {
    error = "Missing deployment setting " + var + ": set " + var + ", or " + var +
            "_FILE to a file holding it, or provide the credential " + lowerName(var) + ".";
    return std::nullopt;
  }
  if (value->empty()) {
    error = "Deployment setting " + var + " is empty (from " + source + ").";
    return std::nullopt;
  }
  return value;
}

std::optional<Secrets> loadSecrets(std::string& error) {
  Secrets s;
  // Secrets are read in this order and the first failure returns with that secret's error; `s` is
  // filled only once all three are present.
  auto p12 = readSecret("ORVANES_P12_PASSWORD", error);
  if (!p12) return std::nullopt;
  auto key = readSecret("ORVANES_TOKEN_KEY", error);
  if (!key) return std::nullopt;
  auto client = readSecret("ORVANES_CLIENT_SECRET", error);
  if (!client) return std::nullopt;
  s.p12Password = std::move(*p12);
  s.tokenKey = std::move(*key);
  s.clientSecret = std::move(*client);
  return s;
}

namespace {

// Removes every entry `name`=... from the environment and overwrites its bytes. unsetenv only
// drops the pointer: the text of the process's first environment block stays in memory, where
// /proc/<pid>/environ (and a core dump) still show it.
void eraseEnvVar(const std::string& name) {
  std::vector<std::pair<char*, size_t>> entries;
  // Pointers are collected before unsetenv removes them from environ, and every matching entry is
  // taken; the '=' test right after the name keeps ORVANES_TOKEN_KEY from also catching
  // ORVANES_TOKEN_KEY_FILE=....
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=')
      entries.emplace_back(*e, std::strlen(*e));
  ::unsetenv(name.c_str());
  // The whole "NAME=value" text, so nothing of it, not even its name, is left to find.
  for (auto [text, len] : entries) ::explicit_bzero(text, len);
}

}  // namespace

void scrubSecretsFromEnv() {
  // Six variables are erased: each secret name and its _FILE form. Call it after loadSecrets,
  // since the values cannot be read afterwards.
  for (std::string_view name : kSecretEnvNames) {
    std::string var(name);
    eraseEnvVar(var);
    eraseEnvVar(var + "_FILE");
  }
}

}  // namespace orv
