/*
 * Implements the option parser. optParse runs optPreProcess, which groups letters into CliOption
 * records, attaches arguments and consumes -v and -h. It then runs the subclass's optProcess and
 * prints into buffered strings. Any CliOptionException thrown on the way is caught in optParse and
 * becomes the options list, a prefixed error and an exit code.
 */
#include "app/cli.h"

#include <cstdio>
#include <filesystem>

#include "host/parse.h"

namespace orv {

void CliOption::validate() const {
  // E.g. "-v 2 -v" has count 2 but one argument and throws; a single appearance may have none or
  // one.
  if (count >= 2 && argCount() != count) {
    throw CliOptionException(std::string("'-") + name + "' option(s) are missing arguments.");
  }
}

void CliOption::noMultiple() const {
  if (count > 1) {
    throw CliOptionException(std::string("Multiple '-") + name + "' options are not allowed.");
  }
}

void CliOption::argNotReqd() const {
  if (!args.empty()) {
    throw CliOptionException(std::string("'-") + name + "' does not require an argument (" +
                             args.front() + ").");
  }
}

int64_t CliOption::getArgInt() const {
  // A bare -v therefore means level 1.
  if (args.empty()) return 1;
  auto n = intTryParseInt(std::string_view(args.front()));
  if (!n) throw CliOptionException("'" + args.front() + "' is not a valid number.");
  return *n;
}

void CliOption::invalid() const {
  throw CliOptionException(std::string("Invalid option '-") + name + "'");
}

CliTool::CliTool(std::string banner, std::string_view exePath) : banner_(std::move(banner)) {
  std::filesystem::path exe(exePath);
  if (exe.empty()) {
    std::error_code ec;
    // On error exe stays empty and the prefix is just ":".
    exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  }
  std::string stem = exe.stem().string();
  for (char& c : stem) {
    // Only ASCII lower-case letters change, e.g. stem "service" gives prefix "SERVICE:".
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  errorPrefix_ = stem + ":";
}

CliOption& CliTool::optionFor(char letter) {
  for (auto& o : options_) {
    if (o.name == letter) {
      ++o.count;
      return o;
    }
  }
  options_.push_back(CliOption{letter, 1, {}});
  return options_.back();
}

void CliTool::optPreProcess(const std::vector<std::string>& args) {
  int current = -1;  // index into options_ of the current option
  for (const auto& arg : args) {
    if (arg.empty() || arg.front() != '-') {
      // A bare word is an argument of the latest option while it has fewer arguments than
      // appearances, e.g. "-v 2 3" fails on "3".
      if (current >= 0 && options_[current].argCount() < options_[current].count) {
        options_[current].args.push_back(arg);
        continue;
      }
      throw CliOptionException("Options must be preceded with a '-' (" + arg + ").");
    }
    std::string_view rest = std::string_view(arg).substr(1);
    if (rest.empty()) throw CliOptionException("'-' specified with no option.");
    for (size_t i = 0; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == '-') throw CliOptionException("Multiple '-' specified.");
      // '=' or ':' hands the rest of the group to the current option and ends the group, e.g.
      // "-hv:2"; with no option before it the value is dropped.
      if (c == '=' || c == ':') {
        std::string value(rest.substr(i + 1));
        if (current < 0) break;
        if (options_[current].argCount() < options_[current].count) {
          options_[current].args.push_back(std::move(value));
          break;
        }
        throw CliOptionException("Options must be preceded with a '-' (" + value + ").");
      }
      CliOption& opt = optionFor(c);
      // An index, not a reference, because optionFor may push_back and reallocate options_.
      current = static_cast<int>(&opt - options_.data());
    }
  }

  for (const auto& opt : options_) {
    opt.validate();
    if (opt.name == 'v') {
      opt.noMultiple();
      int64_t level = opt.getArgInt();
      // With 0 refused, verbosity_ is nonzero exactly when -v was given.
      if (level == 0) throw CliOptionException("Invalid verbose level (0).");
      verbosity_ = static_cast<int>(level);
    } else if (opt.name == 'h') {
      opt.noMultiple();
      opt.argNotReqd();
      help_ = true;
    }
  }
  // Only the subclass's own letters remain for optProcess.
  std::erase_if(options_, [](const CliOption& o) { return o.name == 'v' || o.name == 'h'; });
}

CliResult CliTool::optParse(const std::vector<std::string>& args) {
  CliResult result;
  try {
    optPreProcess(args);
    optProcess();
    // Post-processing: help ends the process, a verbosity level shows the banner.
    if (help_) {
      printBanner();
      printOptions();
      result.exit = true;
      result.exitCode = 0;
    } else if (verbosity_ != 0) {
      printBanner();
    }
  } catch (const CliOptionException& e) {
    // Help and verbosity keep whatever was set before the throw.
    printOptions();
    printError(e.what());
    result.exit = true;
    result.exitCode = e.exitCode;
  }
  result.help = help_;
  result.verbosity = verbosity_;
  result.out = std::move(out_);
  result.err = std::move(err_);
  return result;
}

void CliTool::printBanner() {
  out_ += "\n\n" + banner_ + "\n";
}

void CliTool::printError(std::string_view message) {
  size_t start = 0;
  while (true) {
    size_t nl = message.find('\n', start);
    err_ += errorPrefix_ + " ";
    // Each line gets its own prefix, e.g. "a\nb" gives "SERVICE: a" and "SERVICE: b"; a trailing
    // newline adds a prefixed empty line.
    err_.append(message.substr(start, nl == std::string_view::npos ? nl : nl - start));
    err_ += "\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

void Service::optProcess() {
  // A repeated letter is reported as repeated; any other is reported as invalid.
  for (const auto& opt : options_) {
    opt.noMultiple();
    opt.invalid();
  }
}

void Service::printOptions() {
  out_ +=
      "Options:\n"
      " -h                 Display extended help.\n"
      " -v [num]           Specify verbosity level.\n"
      "\n";
}

void cliEmit(const CliResult& result) {
  if (!result.out.empty()) {
    std::fwrite(result.out.data(), 1, result.out.size(), stdout);
    std::fflush(stdout);
  }
  if (!result.err.empty()) {
    std::fwrite(result.err.data(), 1, result.err.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace orv
