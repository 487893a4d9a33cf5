#pragma once
// Operational messages of the service: plain lines on standard output, no time stamps.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// Logging settings shared by every worker of the process. The main worker creates it; a
// web-server worker installs the main worker's instance so all workers log alike.
struct LoggerConfig {
  std::atomic<int> verbosity{0};  // set once from the command line; no message depends on it
};

class Logger {
 public:
  explicit Logger(std::string prefix = {}) : prefix_(std::move(prefix)) {}

  const std::string& prefix() const { return prefix_; }

  // Writes every "\n"-separated piece of `text` as prefix + piece + "\n" on standard output. A text
  // ending in "\n" also writes one empty line; an empty text writes one empty line. The lines of
  // one call are written whole, never interleaved with another call's.
  void msg(std::string_view text) const;

  // The process-wide configuration, created on first use.
  static std::shared_ptr<LoggerConfig> config();
  static void installConfig(std::shared_ptr<LoggerConfig> cfg);
  static int verbosity() { return config()->verbosity; }
  static void setVerbosity(int level) { config()->verbosity = level; }

  // Formats the lines that `msg` writes (exposed for tests and for sinks other than stdout).
  // With a syslog `priority` (0-7) every line starts with "<priority>", as the journal reads it.
  static std::string format(std::string_view prefix, std::string_view text, int priority = -1);

  // True when `fd` is the journal stream systemd connected this process to: $JOURNAL_STREAM
  // holds "device:inode" of that stream. Lines on it then carry syslog priorities
  // ("<6>" for messages, "<3>" for errors).
  static bool isJournalStream(int fd);

 private:
  std::string prefix_;
};

// Gives an owner (the server object) a logger that exists only after logInit.
class LoggerMixin {
 public:
  void logInit() { logger_.emplace(std::string{}); }
  void logMsg(std::string_view text) const {
    if (logger_) logger_->msg(text);
  }
  const std::optional<Logger>& logger() const { return logger_; }

 private:
  std::optional<Logger> logger_;
};

}  // namespace orv
