/*
 * Writes prefixed message lines to standard output and keeps the process-wide LoggerConfig in a
 * shared slot that is created on first use. When standard output is the systemd journal stream,
 * each line also starts with a syslog priority. msg formats its text outside any lock and
 * serializes only the write, while config and installConfig guard the slot with their own mutex.
 */
#include "host/logger.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace orv {
namespace {

std::mutex& outMutex() {
  static std::mutex m;
  return m;
}

std::mutex& cfgMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<LoggerConfig>& cfgSlot() {
  static std::shared_ptr<LoggerConfig> cfg;
  return cfg;
}

}  // namespace

bool Logger::isJournalStream(int fd) {
  const char* env = std::getenv("JOURNAL_STREAM");
  if (!env || !*env) return false;
  std::string v(env);
  auto colon = v.find(':');
  if (colon == std::string::npos) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // Both halves are compared as decimal text, so "8:1234" matches only a descriptor whose st_dev
  // is 8 and whose st_ino is 1234.
  return v.substr(0, colon) == std::to_string(st.st_dev) && v.substr(colon + 1) == std::to_string(st.st_ino);
}

std::string Logger::format(std::string_view prefix, std::string_view text, int priority) {
  std::string out;
  out.reserve(text.size() + prefix.size() + 4);
  const std::string level = priority >= 0 && priority <= 7 ? "<" + std::to_string(priority) + ">" : "";
  size_t start = 0;
  // Each pass emits one line, so "a\nb" with prefix "p: " and priority 6 becomes "<6>p: a\n<6>p:
  // b\n".
  while (true) {
    size_t nl = text.find('\n', start);
    out.append(level);
    out.append(prefix);
    out.append(
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    out.push_back('\n');
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

void Logger::msg(std::string_view text) const {
  // Messages are informational (LOG_INFO) when standard output is the journal.
  static const bool journal = isJournalStream(1);
  std::string out = format(prefix_, text, journal ? 6 : -1);
  // The lock covers only the write and the flush, so concurrent calls still format in parallel.
  std::lock_guard lock(outMutex());
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::shared_ptr<LoggerConfig> Logger::config() {
  std::lock_guard lock(cfgMutex());
  auto& slot = cfgSlot();
  if (!slot) slot = std::make_shared<LoggerConfig>();
  return slot;
}

void Logger::installConfig(std::shared_ptr<LoggerConfig> cfg) {
  std::lock_guard lock(cfgMutex());
  cfgSlot() = cfg ? std::move(cfg) : std::make_shared<LoggerConfig>();
}

}  // namespace orv
