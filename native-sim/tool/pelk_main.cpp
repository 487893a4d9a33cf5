// pelk: the command-line tool of the native adapter library.
//
//   pelk -f PelkAdapSetInfo -o FLAGS -u:PATH -i ADAPTER -p 0 -j N        (function record on stdin)
//   pelk -f PelkMpPsSetInfo -u:PATH -i DIRECTOR -I PATHSET -p 0 -j N     (path set record on stdin)
//   pelk -f PelkCredAuthenticate -p PRODUCT -w USER -x PASSWORD
//
// Prints one JSON object on standard output; exit status 0 is success.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "cred_check.h"
#include "json_input.h"
#include "sim_core.h"

namespace {

using orv::pelksim::Json;
using orv::pelksim::Result;

// In opts, "-u" is stored without its "-u:" prefix, and when an option is repeated its last value
// wins. The password is kept apart from opts so that every path out of the tool can wipe it.
struct Args {
  std::string func;
  std::map<std::string, std::string> opts;  // "-o", "-i", "-I", "-p", "-w", "-j", "-u"
  std::optional<std::string> password;
};

std::string exeDir() {
  char buf[4096];
  // readlink does not write a terminating NUL, so the string is built from the returned length n.
  // A failure, or an empty result, falls back to ".".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Prints exactly one JSON line on stdout and returns the result code, which main then uses as the
// exit status.
int emit(const Result& r) {
  std::string text = orv::pelksim::dumpJson(r.json) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return r.rc;
}

// The reason goes to stderr and is also returned as a kErrInvalidInput result, so the same text
// appears in the JSON on stdout.
Result usage(const std::string& why) {
  std::cerr << "pelk: " << why << "\n";
  return orv::pelksim::failure(orv::pelksim::kErrInvalidInput, why);
}

// Parses the command line. The password argument is copied and then blanked in argv so that it
// does not stay visible in the process list for the life of the process.
std::optional<std::string> parseArgs(int argc, char** argv, Args& out) {
  // argv[1] must be "-f" and argv[2] the function name; every later argument must be a known flag
  // followed by its value, or a single "-u:PATH".
  if (argc < 3 || std::strcmp(argv[1], "-f") != 0) return "Usage: pelk -f NAME [arguments] [-j N]";
  out.func = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-u:", 0) == 0) {
      out.opts["-u"] = a.substr(3);
      continue;
    }
    if (a != "-o" && a != "-i" && a != "-I" && a != "-p" && a != "-w" && a != "-x" && a != "-j")
      return "Unknown argument " + a + ".";
    if (i + 1 >= argc) return "Argument " + a + " needs a value.";
    // The value is copied first and then overwritten with zeros in place in argv; explicit_bzero
    // is used because the compiler may not drop it the way it can drop a plain memset.
    if (a == "-x") {
      out.password = std::string(argv[i + 1]);
      explicit_bzero(argv[i + 1], std::strlen(argv[i + 1]));
    } else {
      out.opts[a] = argv[i + 1];
    }
    ++i;
  }
  return std::nullopt;
}

std::optional<long long> parseInt(const std::string& s) {
  long long v = 0;
  // Only a whole base-10 number is accepted: "12" passes, while "12x", "" and " 12" are all
  // refused.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Reads the JSON record announced by "-j N".
std::optional<Result> readJsonInput(const Args& args, Json& out) {
  auto it = args.opts.find("-j");
  if (it == args.opts.end())
    return usage("The record is missing: -j N and N characters of JSON on standard input.");
  auto n = parseInt(it->second);
  // N must lie between 0 and kMaxJsonUnits, and the negative check runs before the cast. With N=0
  // nothing is read, and the empty text then fails the object check.
  if (!n || *n < 0 || static_cast<unsigned long long>(*n) > orv::pelksim::kMaxJsonUnits)
    return usage("Invalid character count " + it->second + ".");
  std::string text, why;
  if (!orv::pelksim::readUtf8Units(STDIN_FILENO, static_cast<size_t>(*n), text, why))
    return usage(why);
  // The text is parsed without exceptions, so a syntax error and valid JSON that is not an object,
  // such as an array, are both caught by the single is_object check.
  out = Json::parse(text, nullptr, false);
  if (!out.is_object()) return usage("The input is not a JSON object.");
  return std::nullopt;
}

std::optional<std::string> opt(const Args& a, const char* key) {
  auto it = a.opts.find(key);
  if (it == a.opts.end()) return std::nullopt;
  return it->second;
}

Result adapSetInfo(const Args& args) {
  orv::pelksim::AdapArgs a;
  a.path = opt(args, "-u");
  a.adapId = opt(args, "-i");
  // The arguments are checked before standard input is read, so a missing path or id is reported
  // without taking the record from stdin.
  if (!a.path) return usage("The resource path (-u:PATH) is missing.");
  if (!a.adapId) return usage("The adapter id (-i) is missing.");
  if (auto flags = opt(args, "-o")) {
    auto v = parseInt(*flags);
    // The range check happens before narrowing, so "4294967296" is refused instead of wrapping
    // around into a different value of flags.
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return usage("Invalid flags " + *flags + ".");
    a.flags = static_cast<int32_t>(*v);
  }
  Json rec;
  if (auto err = readJsonInput(args, rec)) return *err;
  orv::pelksim::Simulator sim(orv::pelksim::SimEnv::fromEnvironment(exeDir()));
  return sim.adapSetInfo(a, rec);
}

Result mpPsSetInfo(const Args& args) {
  orv::pelksim::MpArgs m{opt(args, "-u"), opt(args, "-i"), opt(args, "-I")};
  if (!m.path) return usage("The resource path (-u:PATH) is missing.");
  if (!m.mpdId) return usage("The director id (-i) is missing.");
  if (!m.psId) return usage("The path-set id (-I) is missing.");
  Json rec;
  if (auto err = readJsonInput(args, rec)) return *err;
  orv::pelksim::Simulator sim(orv::pelksim::SimEnv::fromEnvironment(exeDir()));
  return sim.mpPsSetInfo(m, rec);
}

Result credAuthenticate(Args& args) {
  // Every refusal uses result 1 here, which is kept apart from the kErrInvalidInput code that
  // usage gives for missing arguments.
  constexpr int kRefused = 1;
  auto product = opt(args, "-p");
  auto user = opt(args, "-w");
  if (!product || !user || !args.password)
    return usage("PelkCredAuthenticate needs -p PRODUCT -w USER -x PASSWORD.");
  const char* usersFile = std::getenv("PELK_USERS_FILE");
  if (!usersFile || !*usersFile) {
    std::cerr << "pelk: PELK_USERS_FILE is not set; every credential is refused.\n";
    // The password is wiped even on this early return, since credCheck is never reached on this
    // path.
    explicit_bzero(args.password->data(), args.password->size());
    return orv::pelksim::failure(kRefused, "No users file is configured.");
  }
  std::string message;
  auto verdict = orv::pelksim::credCheck(usersFile, *user, *args.password, message);
  // The password is wiped and dropped right after the check, before any answer is built.
  explicit_bzero(args.password->data(), args.password->size());
  args.password.reset();
  switch (verdict) {
    case orv::pelksim::CredVerdict::accepted:
      return Result{0, Json{{"Status", Json::array({orv::pelksim::stsEntry(message, "info")})}}};
    case orv::pelksim::CredVerdict::unavailable:
      // Only the case of an unreadable users file is also written to stderr; a refused credential
      // is reported only in the JSON.
      std::cerr << "pelk: " << message << "\n";
      return orv::pelksim::failure(kRefused, message);
    case orv::pelksim::CredVerdict::refused:
      break;
  }
  return orv::pelksim::failure(kRefused, message);
}

int run(int argc, char** argv) {
  Args args;
  if (auto why = parseArgs(argc, argv, args)) {
    // parseArgs may already have copied the password before it met the bad argument, so the copy
    // is wiped here.
    if (args.password) explicit_bzero(args.password->data(), args.password->size());
    return emit(usage(*why));
  }
  if (args.func == "PelkAdapSetInfo") return emit(adapSetInfo(args));
  if (args.func == "PelkMpPsSetInfo") return emit(mpPsSetInfo(args));
  if (args.func == "PelkCredAuthenticate") return emit(credAuthenticate(args));
  // Only PelkCredAuthenticate uses the password, so it is wiped here for the other functions.
  if (args.password) explicit_bzero(args.password->data(), args.password->size());
  return emit(usage("Unknown function " + args.func + "."));
}

}  // namespace

int main(int argc, char** argv) {
  // Any exception that escapes run still produces one JSON object on stdout, with kErrInternal as
  // the exit status.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return emit(orv::pelksim::failure(orv::pelksim::kErrInternal,
                                      std::string("Simulator failure: ") + e.what()));
  } catch (...) {
    return emit(orv::pelksim::failure(orv::pelksim::kErrInternal, "Simulator failure."));
  }
}
