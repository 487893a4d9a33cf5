// orvanesctl: command-line client of the Orvane Storage service.
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "ctl/ctl_client.h"
#include "records/record.h"
#include "rest/rest_response.h"
#include "ssdp/upnp_msg.h"

namespace fs = std::filesystem;
using orv::Json;
using namespace orv::ctl;

namespace {

// Connection and credential settings shared by all subcommands. main fills host and port from
// ORVANES_HOST and ORVANES_PORT first, and command-line options then override them.
struct Options {
  std::string host = "localhost";
  uint16_t port = 40501;
  std::string user;
  // When empty, the password comes from the environment, the terminal or standard input, in that
  // order.
  std::string passwordFile;
};

// Reads the whole file as bytes. A file that cannot be opened ends the command with exit code 4.
std::string readFileOrThrow(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CtlError(kConnection, "Cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The password: from --password-file, $ORVANESCTL_PASSWORD, a prompt on a terminal (no echo),
// or the first line of standard input.
std::string readPassword(const Options& o) {
  std::string pw;
  // The first source present wins, so a password file, even an empty one, comes before the
  // environment. A set but empty ORVANESCTL_PASSWORD is still used and gives an empty password.
  if (!o.passwordFile.empty()) {
    pw = readFileOrThrow(o.passwordFile);
  } else if (const char* env = std::getenv("ORVANESCTL_PASSWORD"); env) {
    pw = env;
  } else if (::isatty(0)) {
    std::fprintf(stderr, "Password for %s@%s: ", o.user.c_str(), o.host.c_str());
    // Echo is off only around the one getline, and the saved settings are restored afterwards. The
    // newline printed next moves past the prompt, because the Enter key was not echoed.
    termios old{};
    ::tcgetattr(0, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(0, TCSANOW, &quiet);
    std::getline(std::cin, pw);
    ::tcsetattr(0, TCSANOW, &old);
    std::fprintf(stderr, "\n");
  } else {
    std::getline(std::cin, pw);
  }
  while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
  return pw;
}

// Standard padded base64 for the Basic authorization header. Full 3-byte groups give 4 characters
// each, and a remainder of 1 or 2 bytes is padded with "==" or "=". For example, "ab" (0x61 0x62)
// gives v = 0x616200 and the output YWI=.
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The test i + 2 < size keeps each pass on a full group. A 5-byte input runs the loop once and
  // leaves i = 3 with two bytes over.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v =
        (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// Percent-encodes every byte outside letters, digits and - _ . ~, working on unsigned bytes so
// multi-byte UTF-8 is encoded byte by byte. For example, "a b&" becomes a%20b%26. Used for form
// fields and query values.
std::string formEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The credentials of a request: Basic with -u, else the stored login.
std::vector<std::pair<std::string, std::string>> authHeaders(const Options& o) {
  // -u takes precedence over a stored login, and the password is read on every call, so a command
  // run with -u sends Basic credentials for "user:password".
  if (!o.user.empty())
    return {{"authorization", "Basic " + base64(o.user + ":" + readPassword(o))}};
  // The token file is found by host and port exactly as given, matching the file that login wrote.
  auto login = readLogin(tokenPath(o.host, o.port));
  if (!login)
    throw CtlError(kAuth, "Not logged in to " + o.host + ":" + std::to_string(o.port) +
                              ": run orvanesctl login (or give -u USER).");
  // Expiry is checked locally against the saved absolute time, so an expired login fails with exit
  // code 3 before any connection is made.
  if (login->expiresAt <= std::time(nullptr))
    throw CtlError(kAuth, "The login to " + o.host + ":" + std::to_string(o.port) +
                              " has expired: run orvanesctl login.");
  // The bearer token is sent together with the client id it was issued to.
  return {{"authorization", "Bearer " + login->token}, {"tarvik-client-id", login->clientId}};
}

// rfind at position 0 is a starts-with test. "Systems" becomes /api/v1/Systems, while a path
// starting with "/" is kept as given.
std::string apiPath(const std::string& p) {
  if (p.rfind("/", 0) == 0) return p;
  return "/api/v1/" + p;
}

// Ends a command on an answer that is not a success. A refusal for the user's role (403) or
// for a record changed meanwhile (412) is told in the service's own words, which say what to do.
void checkReply(const Reply& r) {
  // Any 2xx status passes; every other status, redirects included, throws.
  if (r.status >= 200 && r.status < 300) return;
  // Starts from the raw body. It is replaced when the body is a JSON object with a Status array or
  // an error string.
  std::string detail = r.body;
  auto j = Json::parse(r.body, nullptr, false);
  if (j.is_object() && j.contains("Status") && j["Status"].is_array()) {
    detail.clear();
    // Each string Message in the Status array goes on its own line. A Status array with no such
    // entry leaves detail empty.
    for (const auto& s : j["Status"])
      if (s.is_object() && s.contains("Message") && s["Message"].is_string())
        detail += (detail.empty() ? "" : "\n") + s["Message"].get<std::string>();
  } else if (j.is_object() && j.contains("error") && j["error"].is_string()) {
    detail = j["error"].get<std::string>();
  }
  if ((r.status == 403 || r.status == 412) && !detail.empty())
    throw CtlError(r.status == 403 ? kForbidden : kChanged, detail);
  // 401 maps to kAuth, and 403 and 412 with an empty detail still keep their own codes. Any other
  // status gives kServiceError, so a 404 ends with exit 1 and the text "HTTP 404: ...".
  const int code = r.status == 401   ? kAuth
                   : r.status == 403 ? kForbidden
                   : r.status == 412 ? kChanged
                                     : kServiceError;
  throw CtlError(code, "HTTP " + std::to_string(r.status) + ": " + detail);
}

// One audit entry as a line: time, event, user (role), address, method and path, status and
// message; then one indented line per changed setting, and the firmware image.
void printAuditEntry(const Json& e) {
  // A missing key prints "-". Values that are not strings, such as a numeric Status, print as
  // their JSON text.
  auto text = [&e](const char* key) {
    auto it = e.find(key);
    if (it == e.end()) return std::string("-");
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  std::string who = text("User");
  if (e.contains("Role")) who += " (" + text("Role") + ")";
  // The optional columns are appended only when their keys are present.
  std::string line = text("Time") + "  " + text("Event") + "  " + who + "  " + text("Address");
  if (e.contains("Method")) line += "  " + text("Method") + " " + text("Path");
  if (e.contains("Status")) line += "  " + text("Status");
  if (e.contains("Reason")) line += "  " + text("Reason");
  if (e.contains("Message")) line += "  " + text("Message");
  std::printf("%s\n", line.c_str());
  // Only object entries of the Changes array are printed; missing Key, Old or New print as empty
  // text.
  if (e.contains("Changes") && e["Changes"].is_array())
    for (const auto& c : e["Changes"])
      if (c.is_object())
        std::printf("    %s: %s -> %s\n", c.value("Key", std::string{}).c_str(),
                    c.value("Old", std::string{}).c_str(), c.value("New", std::string{}).c_str());
  if (e.contains("Firmware") && e["Firmware"].is_object()) {
    const auto& f = e["Firmware"];
    // Size prints as its JSON text, or "?" when absent, and both versions default to "?".
    std::printf("    firmware %s (%s bytes, SHA-256 %s) %s -> %s\n",
                f.value("File", std::string{}).c_str(),
                f.contains("Size") ? f["Size"].dump().c_str() : "?",
                f.value("Sha256", std::string{}).c_str(),
                f.value("VersionBefore", std::string{"?"}).c_str(),
                f.value("VersionAfter", std::string{"?"}).c_str());
  }
  if (e.contains("Profile")) std::printf("    profile %s\n", text("Profile").c_str());
}

// Raw mode, or a body that is not JSON, is copied byte for byte with no added newline. JSON is
// re-encoded with orv::jsonEncode and followed by a newline.
void printBody(const Reply& r, bool raw) {
  if (raw) {
    std::fwrite(r.body.data(), 1, r.body.size(), stdout);
    return;
  }
  auto j = Json::parse(r.body, nullptr, false);
  if (j.is_discarded()) {
    std::fwrite(r.body.data(), 1, r.body.size(), stdout);
  } else {
    std::string text = orv::jsonEncode(j);
    std::printf("%s\n", text.c_str());
  }
}

// The system's resource path, from the API root's systems collection.
std::string systemPath(Client& c, const Options& o) {
  // Costs one extra GET of the API root for each command that needs the system path; this request
  // carries no credentials.
  Reply r = c.request("GET", "/api/v1", {});
  checkReply(r);
  auto root = Json::parse(r.body, nullptr, false);
  if (root.is_object() && root.contains("Systems")) {
    // Members is tried before Urls, and the Url of the first element wins, so when several systems
    // are listed only the first is used.
    for (const char* list : {"Members", "Urls"}) {
      const auto& sys = root["Systems"];
      if (sys.contains(list) && sys[list].is_array() && !sys[list].empty() &&
          sys[list][0].contains("Url"))
        return sys[list][0]["Url"].get<std::string>();
    }
  }
  throw CtlError(kServiceError, "The API root of " + o.host + " lists no system.");
}

// The report record as the service answered it, with the command to carry out: the service
// takes the whole record back (format, state and file), not the command alone.
Json reportCommand(Json record, const std::string& cmd, const std::string& path = {}) {
  // A status answer that is not an object, such as a body that failed to parse, is replaced by an
  // empty object, so the command is still sent.
  if (!record.is_object()) record = Json::object();
  record["Command"] = cmd;
  // FilePath is set only for download, where it names the file that the status reported.
  if (!path.empty()) record["FilePath"] = path;
  return record;
}

void progressBar(uint64_t sent, uint64_t total) {
  // When standard error is not a terminal, only the final line is printed, so redirected output
  // gets one line instead of a run of carriage returns.
  if (!::isatty(2) && sent != total) return;
  const int width = 40;
  // A zero total counts as complete. For example, 3 of 8 MiB sent gives pct 37 and fills 14 of the
  // 40 positions.
  int pct = total ? static_cast<int>(sent * 100 / total) : 100;
  int fill = pct * width / 100;
  std::fprintf(stderr, "\r[%s%s] %3d%% %llu/%llu bytes", std::string(fill, '#').c_str(),
               std::string(width - fill, ' ').c_str(), pct, static_cast<unsigned long long>(sent),
               static_cast<unsigned long long>(total));
  if (sent == total) std::fprintf(stderr, "\n");
}

std::string multipartBody(const std::string& boundary, const std::string& json,
                          const std::string& image, const std::string& fileName) {
  // Two parts: the JSON record as JsonData, and the image as FileData with its file name. Each
  // part header ends with a blank line, and the closing boundary has the trailing "--".
  std::string b = "--" + boundary +
                  "\r\ncontent-disposition: form-data; name=\"JsonData\"\r\n"
                  "content-type: application/json\r\n\r\n" +
                  json + "\r\n--" + boundary +
                  "\r\ncontent-disposition: form-data; name=\"FileData\"; filename=\"" + fileName +
                  "\"\r\ncontent-type: application/octet-stream\r\n\r\n";
  // The image goes in as raw bytes; std::string holds zero bytes without trouble.
  b += image;
  b += "\r\n--" + boundary + "--\r\n";
  return b;
}

}  // namespace

// After parsing, the subcommands are tested in a fixed order and each branch returns its exit
// code. CtlError ends the command with its own code, any other exception ends it with 4, and
// falling through every branch returns 2.
int main(int argc, char** argv) {
  Options o;
  // Read before the options are declared, so these values act as defaults that the options
  // override.
  if (const char* h = std::getenv("ORVANES_HOST"); h && *h) o.host = h;
  if (const char* p = std::getenv("ORVANES_PORT"); p && *p)
    o.port = static_cast<uint16_t>(std::atoi(p));

  CLI::App app{
      "orvanesctl: command-line client of the Orvane Storage service (HTTPS REST API, SSDP "
      "discovery)."};
  // Exactly one subcommand is required; giving none or two is a parse error.
  app.require_subcommand(1);
  app.add_option("-H,--host", o.host,
                 "Service host name or address (default $ORVANES_HOST or localhost)");
  app.add_option("-p,--port", o.port, "HTTPS port (default $ORVANES_PORT or 40501)");
  app.add_option("-u,--user", o.user,
                 "Use HTTP Basic credentials of USER instead of the stored login");
  app.add_option(
      "--password-file", o.passwordFile,
      "Read the password from FILE (else $ORVANESCTL_PASSWORD, a prompt, or standard input)");
  app.footer(
      "Exit codes: 0 success, 1 the service answered with an error, 2 wrong command line,\n"
      "3 not logged in or login refused, 4 connection, TLS or file error,\n"
      "5 the service's certificate differs from the pinned one, 6 no service found,\n"
      "7 the user's role does not allow the request, 8 the record changed since it was read.");

  auto* disc = app.add_subcommand("discover", "Find services on the local network (SSDP search)");
  std::string discAddr(orv::upnpIpv4Multicast);
  uint16_t discPort = orv::kUpnpPort;
  int discWait = 2000;
  disc->add_option("-a,--address", discAddr,
                   "Send the search to ADDRESS (default the SSDP group 239.192.65.84)");
  disc->add_option("--ssdp-port", discPort, "SSDP port (default 40499)");
  disc->add_option("-t,--timeout", discWait, "Milliseconds to wait for answers (default 2000)");

  auto* login =
      app.add_subcommand("login", "Register as a client and keep a bearer token (valid 600 s)");
  // login has its own required -u, bound to the same field, so the name reaches both readPassword
  // and the grant form.
  login->add_option("-u,--user", o.user, "User name")->required();
  auto* logout = app.add_subcommand("logout", "Forget the stored token");

  auto* get = app.add_subcommand("get", "GET a resource and print its JSON");
  // get and post bind path and raw to the same variables; only one subcommand runs, so they never
  // clash.
  std::string path;
  bool raw = false;
  get->add_option("path", path, "Resource path (/api/v1/... or relative to /api/v1/)")->required();
  get->add_flag("-r,--raw", raw, "Print the body as received");
  bool showTag = false;
  get->add_flag("-e,--etag", showTag,
                "Print the record's entity tag (for post --if-match) on standard error");

  auto* post = app.add_subcommand("post", "POST a JSON record to a resource and print the answer");
  std::string postBody = "{}";
  post->add_option("path", path, "Resource path (/api/v1/... or relative to /api/v1/)")->required();
  post->add_option("body", postBody, "JSON text, or @FILE to read it from a file (default {})");
  post->add_flag("-r,--raw", raw, "Print the body as received");
  std::string ifMatch;
  post->add_option("--if-match", ifMatch,
                   "Change only when the record's entity tag is still TAG (as get --etag printed "
                   "it); refused with exit code 8 when it changed");

  auto* whoami =
      app.add_subcommand("whoami", "Print the user name and the role the service gives it");

  auto* audit = app.add_subcommand(
      "audit", "List the service's audit trail, newest first (needs the Administrator role)");
  std::string auditUser, auditPath;
  size_t auditSkip = 0, auditTop = 50;
  audit->add_option("--user", auditUser, "Only the entries of USER");
  audit->add_option("--path", auditPath,
                    "Only the entries whose request path starts with PATH (/api/v1/... or "
                    "relative to the system, e.g. PcieFunctions/ID)");
  audit->add_option("--skip", auditSkip, "Pass over the SKIP newest matching entries");
  // CLI11 enforces the 1 to 500 range at parse time.
  audit->add_option("-n,--top", auditTop, "At most N entries (default 50, at most 500)")
      ->check(CLI::Range(1, 500));
  audit->add_flag("-r,--raw", raw, "Print the service's JSON as received");

  auto* report = app.add_subcommand("report", "The system report: run, status or download");
  std::string action;
  std::string outFile;
  bool wait = false;
  // IsMember limits action to three words, so the report branch needs no else case: anything other
  // than run or status is download.
  report->add_option("action", action, "run, status or download")
      ->required()
      ->check(CLI::IsMember({"run", "status", "download"}));
  report->add_option("-o,--output", outFile,
                     "download: file to write (default the report's file name)");
  report->add_flag("-w,--wait", wait, "run: wait until the report is ready");

  auto* flash =
      app.add_subcommand("flash", "Update the firmware of a PCIe function, with a progress bar");
  std::string function, image;
  flash->add_option("function", function, "PCIe function id (as in .../PcieFunctions/ID)")
      ->required();
  // ExistingFile rejects a missing image at parse time, before any connection is made.
  flash->add_option("image", image, "Firmware image file")->required()->check(CLI::ExistingFile);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the parse error. --help returns 0 and ends with exit code 0; a
    // real parse error ends with 2.
    int rc = app.exit(e);
    return rc == 0 ? kOk : kUsage;
  }

  try {
    if (disc->parsed()) {
      // discover needs neither a connection nor a login, so it runs before a Client is built.
      auto found = discover(discAddr, discPort, std::chrono::milliseconds(discWait));
      for (const auto& f : found)
        std::printf("%s\t%s\t%s\n", f.address.c_str(),
                    f.location.empty() ? "-" : f.location.c_str(),
                    f.hostName.empty() ? "-" : f.hostName.c_str());
      // An empty result ends with exit 6 even though the search itself succeeded.
      if (found.empty()) {
        std::fprintf(stderr, "orvanesctl: no service answered within %d ms\n", discWait);
        return kNotFound;
      }
      return kOk;
    }
    // Building the Client opens nothing. Each request below connects on its own, and the first one
    // to a new host:port pins the certificate.
    Client c(o.host, o.port);
    if (logout->parsed()) {
      std::error_code ec;
      // Removes only the local token file, and errors such as a missing file are swallowed; the
      // service is not contacted.
      fs::remove(tokenPath(o.host, o.port), ec);
      return kOk;
    }
    if (login->parsed()) {
      // The password is read before any connection, so the prompt appears before any network wait.
      std::string password = readPassword(o);
      Json reg = {
          {"ClientType", "public"}, {"ProductId", "orvanes"}, {"ProductName", "Orvane Storage"}};
      // Login takes two requests. Registering yields a ClientId and ClientSecret, which then go
      // into a password-grant form together with the user name and password.
      Reply r = c.request("POST", "/api/v1/RegisterClient", {{"content-type", "application/json"}},
                          reg.dump());
      checkReply(r);
      auto client = Json::parse(r.body, nullptr, false);
      if (!client.is_object() || !client.contains("ClientId"))
        throw CtlError(kServiceError, "Unexpected registration answer.");
      std::string form =
          "client_id=" + formEscape(client["ClientId"].get<std::string>()) +
          "&client_secret=" + formEscape(client.value("ClientSecret", std::string{})) +
          "&scope=global&grant_type=password&username=" + formEscape(o.user) +
          "&password=" + formEscape(password);
      r = c.request("POST", "/api/v1/AuthGrant",
                    {{"content-type", "application/x-www-form-urlencoded"}}, form);
      // A 400 is examined before checkReply so that invalid_grant reads as a wrong password with
      // exit 3. Any other 400 reports its OAuth error code with exit 1.
      if (r.status == 400) {
        auto e = Json::parse(r.body, nullptr, false);
        std::string code = e.is_object() ? e.value("error", std::string{}) : std::string{};
        throw CtlError(code == "invalid_grant" ? kAuth : kServiceError,
                       code == "invalid_grant" ? "Login refused: wrong user name or password."
                                               : "Token request refused: " + code);
      }
      checkReply(r);
      auto tok = Json::parse(r.body, nullptr, false);
      Login l;
      l.clientId = client["ClientId"].get<std::string>();
      l.token = tok.value("access_token", std::string{});
      // The expiry is stored as an absolute time: now plus expires_in, or 600 s when the answer
      // omits it. A login at time T with expires_in 600 expires at T+600, after which authHeaders
      // refuses the token.
      l.expiresAt = std::time(nullptr) + tok.value("expires_in", int64_t{600});
      writeLogin(tokenPath(o.host, o.port), l);
      std::fprintf(stderr, "Logged in to %s as %s; the token is valid for %lld s.\n",
                   c.hostPort().c_str(), o.user.c_str(),
                   static_cast<long long>(tok.value("expires_in", int64_t{600})));
      return kOk;
    }
    if (get->parsed()) {
      Reply r = c.request("GET", apiPath(path), authHeaders(o));
      checkReply(r);
      // The tag goes to standard error so that standard output holds only the body.
      if (showTag) {
        std::string tag = r.header("etag");
        std::fprintf(stderr, "ETag: %s\n",
                     tag.empty() ? "(none: this record has no entity tag)" : tag.c_str());
      }
      printBody(r, raw);
      return kOk;
    }
    if (whoami->parsed()) {
      // Credentials are prepared first; the root lookup in systemPath is sent without them.
      auto hdrs = authHeaders(o);
      Reply r = c.request("GET", systemPath(c, o) + "/Session", hdrs);
      checkReply(r);
      auto s = Json::parse(r.body, nullptr, false);
      if (!s.is_object()) throw CtlError(kServiceError, "Unexpected session answer.");
      std::printf("%s\t%s\n", s.value("UserName", std::string{}).c_str(),
                  s.value("Role", std::string{}).c_str());
      return kOk;
    }
    if (audit->parsed()) {
      auto hdrs = authHeaders(o);
      std::string sys = systemPath(c, o);
      std::string prefix = auditPath;
      // A relative --path is placed under the system path, so PcieFunctions/3 becomes
      // <system>/PcieFunctions/3 before escaping.
      if (!prefix.empty() && prefix.front() != '/') prefix = sys + "/" + prefix;
      std::string target =
          sys + "/AuditLog?skip=" + std::to_string(auditSkip) + "&top=" + std::to_string(auditTop);
      if (!auditUser.empty()) target += "&user=" + formEscape(auditUser);
      // The prefix is percent-escaped, so its slashes travel as %2F.
      if (!prefix.empty()) target += "&path=" + formEscape(prefix);
      Reply r = c.request("GET", target, hdrs);
      checkReply(r);
      if (raw) {
        printBody(r, true);
        return kOk;
      }
      auto page = Json::parse(r.body, nullptr, false);
      if (!page.is_object() || !page.contains("Entries") || !page["Entries"].is_array())
        throw CtlError(kServiceError, "Unexpected audit log answer.");
      for (const auto& e : page["Entries"])
        if (e.is_object()) printAuditEntry(e);
      // The count goes to standard error, leaving standard output to the entries.
      std::fprintf(stderr, "%zu of %s entries\n", page["Entries"].size(),
                   page.contains("Total") ? page["Total"].dump().c_str() : "?");
      return kOk;
    }
    if (post->parsed()) {
      // "@FILE" reads the body from FILE; anything else is taken as the JSON text itself.
      std::string body =
          postBody.rfind("@", 0) == 0 ? readFileOrThrow(postBody.substr(1)) : postBody;
      // Checked locally, so malformed JSON ends with exit 2 before any password prompt or
      // connection.
      if (Json::parse(body, nullptr, false).is_discarded())
        throw CtlError(kUsage, "The body is not JSON.");
      auto hdrs = authHeaders(o);
      hdrs.emplace_back("content-type", "application/json");
      // The tag is sent unchanged. If the record changed, the answer is 412, which checkReply
      // turns into exit 8.
      if (!ifMatch.empty()) hdrs.emplace_back("if-match", ifMatch);
      Reply r = c.request("POST", apiPath(path), hdrs, body);
      checkReply(r);
      printBody(r, raw);
      return kOk;
    }
    if (report->parsed()) {
      auto hdrs = authHeaders(o);
      std::string sys = systemPath(c, o);
      // Fetches the current report record; it is called again for each poll of --wait.
      auto status = [&]() {
        Reply r = c.request("GET", sys + "/Report", hdrs);
        checkReply(r);
        return Json::parse(r.body, nullptr, false);
      };
      auto jsonHdrs = hdrs;
      jsonHdrs.emplace_back("content-type", "application/json");
      if (action == "run") {
        // The start command is built on a fresh status read, so it carries the record's current
        // fields.
        Reply r =
            c.request("POST", sys + "/Report", jsonHdrs, reportCommand(status(), "start").dump());
        checkReply(r);
        Json st = Json::parse(r.body, nullptr, false);
        // Polls every 500 ms while InProg is true; without --wait, the answer to the start is
        // printed at once. A missing InProg counts as false and ends the wait.
        while (wait && st.value("InProg", false)) {
          ::usleep(500000);
          st = status();
        }
        std::printf("%s\n", orv::jsonEncode(st).c_str());
        return kOk;
      }
      Json st = status();
      if (action == "status") {
        std::printf("%s\n", orv::jsonEncode(st).c_str());
        return kOk;
      }
      std::string file = st.value("FilePath", std::string{});
      // Download needs a finished report. No FilePath means none was made, and InProg means one is
      // still running; both end with exit 1.
      if (file.empty() || st.value("InProg", false))
        throw CtlError(kServiceError, file.empty()
                                          ? "There is no report: run orvanesctl report run."
                                          : "The report is not ready yet.");
      Reply r =
          c.request("POST", sys + "/Report", jsonHdrs, reportCommand(st, "download", file).dump());
      checkReply(r);
      // Without -o, the file is written under its base name in the current folder, so FilePath
      // /var/tmp/x/report.tgz gives report.tgz.
      std::string out = outFile.empty() ? fs::path(file).filename().string() : outFile;
      std::ofstream f(out, std::ios::binary | std::ios::trunc);
      f.write(r.body.data(), static_cast<std::streamsize>(r.body.size()));
      // Checked after the write, so an output file that could not be opened is also caught here.
      if (!f) throw CtlError(kConnection, "Cannot write " + out);
      std::fprintf(stderr, "Wrote %s (%zu bytes)\n", out.c_str(), r.body.size());
      return kOk;
    }
    if (flash->parsed()) {
      auto hdrs = authHeaders(o);
      // The function's record is fetched first. Its FlashMgt object, with Command set to upload,
      // travels as the JSON part of the upload.
      std::string funcPath = systemPath(c, o) + "/PcieFunctions/" + function;
      Reply r = c.request("GET", funcPath, hdrs);
      checkReply(r);
      Json func = Json::parse(r.body, nullptr, false);
      if (!func.is_object() || !func.contains("FlashMgt"))
        throw CtlError(kServiceError, "Function " + function + " does not offer firmware updates.");
      func["FlashMgt"]["Command"] = "upload";
      std::string bytes = readFileOrThrow(image);
      // The time and the process id make the boundary differ from one run to the next.
      std::string boundary =
          "orvanesctl-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(::getpid());
      std::string body =
          multipartBody(boundary, func.dump(), bytes, fs::path(image).filename().string());
      hdrs.emplace_back("content-type", "multipart/form-data; boundary=" + boundary);
      // The progress bar is drawn while the multipart body is written; this is the only request
      // here that passes a Progress callback.
      r = c.request("POST", funcPath + "/FlashManagement", hdrs, body, progressBar);
      checkReply(r);
      std::fprintf(stderr, "Firmware image sent to %s.\n", function.c_str());
      return kOk;
    }
  } catch (const CtlError& e) {
    std::fprintf(stderr, "orvanesctl: %s\n", e.what());
    return e.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanesctl: %s\n", e.what());
    return kConnection;
  }
  // Reached only when no parsed subcommand matched any branch.
  return kUsage;
}
