#pragma once
// Command line of the service: -h (help) and -v [num] (verbosity). A small option parser with
// single-letter options that may be grouped and may take arguments.
//
// Parsing never ends the process itself: it returns what to print and whether and how to exit,
// so the entry point decides (cliEmit) and tests can check every case.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::string_view kServiceBanner = "Orvane Storage Service 1.00.14 6f1591867828";

struct CliOptionException : std::runtime_error {
  explicit CliOptionException(const std::string& message, int code = 1)
      : std::runtime_error(message), exitCode(code) {}
  int exitCode;
};

struct CliOption {
  char name = 0;
  int count = 1;                  // appearances; also how many arguments it may take
  std::vector<std::string> args;  // arguments collected, in order

  int argCount() const { return static_cast<int>(args.size()); }
  void validate() const;      // two or more appearances need one argument each
  void noMultiple() const;    // at most one appearance
  void argNotReqd() const;    // no argument
  int64_t getArgInt() const;  // 1 without argument, else the first argument as an integer
  [[noreturn]] void invalid() const;
};

struct CliResult {
  bool exit = false;  // end the process with exitCode instead of starting
  int exitCode = 0;
  bool help = false;
  int verbosity = 0;
  std::string out;  // text for standard output
  std::string err;  // text for standard error
};

class CliTool {
 public:
  // `exePath` names the running executable; empty means /proc/self/exe.
  explicit CliTool(std::string banner, std::string_view exePath = {});
  virtual ~CliTool() = default;

  // Parses `args` (without the program name).
  CliResult optParse(const std::vector<std::string>& args);

  const std::string& banner() const { return banner_; }
  const std::string& errorPrefix() const { return errorPrefix_; }

 protected:
  virtual void optProcess() {}
  virtual void printOptions() {}

  void printBanner();
  void printError(std::string_view message);

  std::vector<CliOption> options_;  // in order of first appearance
  bool help_ = false;
  int verbosity_ = 0;
  std::string out_;
  std::string err_;

 private:
  void optPreProcess(const std::vector<std::string>& args);
  CliOption& optionFor(char letter);

  std::string banner_;
  std::string errorPrefix_;
};

// The service's option list: -h and -v; every other letter is rejected.
class Service : public CliTool {
 public:
  explicit Service(std::string_view exePath = {}) : CliTool(std::string(kServiceBanner), exePath) {}

 protected:
  void optProcess() override;
  void printOptions() override;
};

// Writes the result's texts to standard output and standard error.
void cliEmit(const CliResult& result);

}  // namespace orv
