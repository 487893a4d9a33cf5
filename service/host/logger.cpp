#include "host/logger.h"

#include <cstdio>
#include <mutex>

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

std::string Logger::format(std::string_view prefix, std::string_view text) {
  std::string out;
  out.reserve(text.size() + prefix.size() + 1);
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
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
  std::string out = format(prefix_, text);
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
