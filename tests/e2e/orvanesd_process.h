#pragma once
// Runs the staged orvanesd as a child process for end-to-end tests: a private copy of the
// installed layout (the executable linked into a temporary folder with its own server.p12),
// private settings and temporary folders, free ports, and an HTTPS client (curl).
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <climits>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace orv::e2e {

// The host name the service answers as its system id.
inline std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const fs::path& p, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, mode);
}

// Runs argv[0] (through PATH) with `env` added to this process's environment; standard output
// and error go to the given files. Returns the exit code (128 + n after signal n).
inline int runTool(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err,
                   const fs::path& in = "/dev/null") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A free port on the loopback address for `type` (SOCK_STREAM or SOCK_DGRAM).
inline uint16_t freePort(int type = SOCK_STREAM) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool portAccepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

struct HttpReply {
  int curlExit = -1;  // 0 when a response was received
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
};

// A temporary installation of orvanesd and the child process running it.
class ServiceProcess {
 public:
  ServiceProcess() {
    fs::path base = fs::path(ORVANES_TEST_BIN_DIR) / "e2e-tmp";
    fs::create_directories(base);
    std::string tmpl = (base / "run-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    bin = dir / "bin";
    etc = dir / "etc";
    fakeBin = dir / "fakebin";
    fs::create_directories(bin);
    fs::create_directories(etc);
    fs::create_directories(fakeBin);
    fs::create_directories(dir / "tmp");
    // The executable beside its own companion files: a hard link when the file system allows,
    // else a copy.
    fs::path exe = fs::path(ORVANES_STAGE_DIR) / "orvanesd";
    std::error_code ec;
    fs::create_hard_link(exe, bin / "orvanesd", ec);
    if (ec) fs::copy_file(exe, bin / "orvanesd");
    // The stand-in adapter library and tool beside it, as in an installation.
    for (const char* f : {"libpelk.so", "pelk"}) {
      fs::create_hard_link(fs::path(ORVANES_STAGE_DIR) / f, bin / f, ec);
      if (ec) fs::copy_file(fs::path(ORVANES_STAGE_DIR) / f, bin / f, ec);
    }
    if (fs::exists(fs::path(ORVANES_STAGE_DIR) / "sample-inventory.json"))
      fs::copy_file(fs::path(ORVANES_STAGE_DIR) / "sample-inventory.json", bin / "sample-inventory.json");

    port = freePort();
    ssdpPort = freePort(SOCK_DGRAM);
    env = {
        {"PATH", fakeBin.string() + ":/usr/local/bin:/usr/bin:/bin"},
        {"HOME", dir.string()},
        {"ORVANES_PORT", std::to_string(port)},
        {"ORVANES_BIND", "127.0.0.1"},
        {"ORVANES_SSDP_PORT", std::to_string(ssdpPort)},
        {"ORVANES_ETC_DIR", etc.string()},
        {"ORVANES_TMP_DIR", (dir / "tmp").string()},
        {"ORVANES_P12_PASSWORD", p12Password},
        {"ORVANES_TOKEN_KEY", "e2e-token-key-0123456789abcdef0123456789abcdef"},
        {"ORVANES_CLIENT_SECRET", "e2e-client-secret-0123456789"},
        {"PELK_USERS_FILE", (dir / "pelk_users").string()},
        {"PELK_SIM_STATE", (dir / "pelk_state.json").string()},
    };
    if (fs::exists(bin / "sample-inventory.json"))
      env["PELK_SIM_INVENTORY"] = (bin / "sample-inventory.json").string();
  }

  ~ServiceProcess() {
    kill(SIGKILL);
    checkAnswers();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // A self-signed server.p12 beside the executable, protected with `password`.
  void makeP12(const std::string& password) {
    writeFile(dir / "p12pass", password);
    std::vector<std::string> req = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                                    "-subj", "/CN=localhost", "-keyout", (dir / "key.pem").string(),
                                    "-out", (dir / "cert.pem").string()};
    std::vector<std::string> exp = {"openssl", "pkcs12", "-export", "-inkey", (dir / "key.pem").string(),
                                    "-in", (dir / "cert.pem").string(), "-passout",
                                    "file:" + (dir / "p12pass").string(), "-out",
                                    (bin / "server.p12").string()};
    if (runTool(req, dir / "openssl.out", dir / "openssl.err") != 0 ||
        runTool(exp, dir / "openssl.out", dir / "openssl.err") != 0)
      throw std::runtime_error("openssl failed: " + readFile(dir / "openssl.err"));
  }

  // A fake host tool: a shell script named `name` first on PATH.
  void fakeTool(const std::string& name, const std::string& script) {
    writeFile(fakeBin / name, "#!/bin/sh\n" + script, fs::perms::owner_all);
  }

  void start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = (bin / "orvanesd").string();
    std::vector<std::string> argvText = {exe};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "stdout.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start orvanesd");
  }

  // Waits (bounded) until the HTTPS port accepts connections. False when the process ended
  // first or the wait ran out.
  bool waitListening(std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (exited()) return false;
      if (portAccepts(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Waits (bounded) for the process to end; its exit code, or absent when it still runs.
  std::optional<int> waitExit(std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (exited()) return exitCode_;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // The running service's process id (0 when it is not running).
  pid_t pid() const { return pid_ > 0 ? pid_ : 0; }

  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return true;
    }
    return false;
  }

  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  void kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string out() const { return readFile(dir / "stdout.log"); }
  std::string err() const { return readFile(dir / "stderr.log"); }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }

  // One request with curl (certificate not checked: it is self-signed). `extra` are more curl
  // arguments (-X, -H, --data-binary ...), placed after the URL; a "--next" group in them makes
  // further requests on the same connection. Standard output of curl is kept in curl.out.
  HttpReply curl(const std::string& path, const std::vector<std::string>& extra = {},
                 const std::string& scheme = "https") {
    fs::path hdr = dir / "curl.hdr", body = dir / "curl.body";
    std::error_code ec;
    fs::remove(hdr, ec);
    fs::remove(body, ec);
    std::string target = scheme == "https" ? url(path)
                                           : scheme + "://127.0.0.1:" + std::to_string(port) + path;
    std::vector<std::string> argv = {"curl", "-sS", "-k", "--max-time", "20", "-D", hdr.string(),
                                     "-o", body.string()};
    argv.push_back(target);
    argv.insert(argv.end(), curlDefaults.begin(), curlDefaults.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    HttpReply r;
    r.curlExit = runTool(argv, dir / "curl.out", dir / "curl.err");
    r.body = readFile(body);
    std::istringstream in(readFile(hdr));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("HTTP/", 0) == 0) {
        r.headers.clear();
        auto sp = line.find(' ');
        if (sp != std::string::npos) r.status = std::atoi(line.c_str() + sp + 1);
        continue;
      }
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers.emplace_back(name, value);
    }
    if (scheme == "https") recordAnswer(path, extra, r);
    return r;
  }

  // Every answer curl() receives is kept in answers.jsonl and checked, when this object goes,
  // against the API description (packaging/openapi.yaml) by packaging/tools/validate-answers.mjs:
  // a documented route and status, a body that matches the record's schema and key order.
  void recordAnswer(const std::string& path, const std::vector<std::string>& extra, const HttpReply& r) {
    if (r.curlExit != 0 || r.status == 0) return;
    std::string method = "GET";
    for (size_t i = 0; i < extra.size(); ++i) {
      const std::string& a = extra[i];
      if (a == "--next") return;  // several requests: only single answers are checked
      if ((a == "-X" || a == "--request") && i + 1 < extra.size()) method = extra[i + 1];
      else if (a == "-I" || a == "--head") method = "HEAD";
      else if (method == "GET" && (a.rfind("-d", 0) == 0 || a.rfind("--data", 0) == 0 || a == "-F" || a == "--form"))
        method = "POST";
    }
    nlohmann::json line = {{"method", method}, {"path", path}, {"status", r.status},
                           {"contentType", r.header("content-type").value_or("")}, {"body", r.body}};
    std::ofstream(dir / "answers.jsonl", std::ios::app) << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }

  void checkAnswers() {
    fs::path answers = dir / "answers.jsonl";
    if (!fs::exists(answers)) return;
    fs::path src = ORVANES_SOURCE_DIR;
    fs::path script = src / "packaging/tools/validate-answers.mjs";
    if (!fs::exists(src / "packaging/node_modules/ajv") || !fs::exists(script)) {
      static bool told = false;
      if (!told) std::fprintf(stderr, "API description check of the answers skipped: run npm ci in packaging/\n");
      told = true;
      return;
    }
    // The parsed description is cached in the build folder for the next test.
    const fs::path cache = fs::path(ORVANES_TEST_BIN_DIR) / "openapi-parsed.json";
    int rc = runTool({"node", script.string(), (src / "packaging/openapi.yaml").string(), answers.string(),
                      cache.string()},
                     dir / "validate.out", dir / "validate.err");
    if (rc != 0)
      ADD_FAILURE() << "answers differ from packaging/openapi.yaml:\n" << readFile(dir / "validate.out")
                    << readFile(dir / "validate.err");
  }

  // Sends `bytes` as they stand over TLS (openssl s_client) and returns what came back before
  // the service closed the connection.
  std::string rawTls(const std::string& bytes) {
    writeFile(dir / "raw.in", bytes);
    runTool({"openssl", "s_client", "-quiet", "-ign_eof", "-connect",
             "127.0.0.1:" + std::to_string(port)},
            dir / "raw.out", dir / "raw.err", dir / "raw.in");
    return readFile(dir / "raw.out");
  }

  // A login of the stand-in tool's users file (PELK_USERS_FILE); returns curl's "-u" arguments.
  std::vector<std::string> addUser(const std::string& user, const std::string& password) {
    writeFile(dir / "pw.in", password);
    runTool({"openssl", "passwd", "-6", "-stdin"}, dir / "pw.out", dir / "pw.err", dir / "pw.in");
    std::string hash = readFile(dir / "pw.out");
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    writeFile(env["PELK_USERS_FILE"], user + ":" + hash + "\n");
    return {"-u", user + ":" + password};
  }

  // Arguments every curl() call gets after the URL (for example credentials from addUser).
  std::vector<std::string> curlDefaults;

  fs::path dir, bin, etc, fakeBin;
  uint16_t port = 0, ssdpPort = 0;
  std::string p12Password = "e2e-" + std::to_string(::getpid()) + "-pw";
  std::map<std::string, std::string> env;

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

}  // namespace orv::e2e
