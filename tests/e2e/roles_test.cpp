// Roles, the audit trail and conditional writes of the real service: users of each role over
// HTTPS, roles.json reloaded on SIGHUP, the audit log route, the journal (a journald of the
// test's own, in a private mount namespace), and no secret anywhere in the trail.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

using Json = nlohmann::ordered_json;

// A sign-in pair; each password goes into the users file as a hash and into Basic credentials, and
// the audit test checks that none of them reaches the trail.
struct User {
  std::string name, password;
};
const User kAdmin{"admin", "adm1n-pass-e2e"};
const User kReader{"prometheus", "r3ader-pass-e2e"};
const User kOps{"ops", "0ps-pass-e2e"};
// The MESSAGE_ID the test's journald is queried by for audit records.
const char* const kJournalId = "5f6a3c1e8b2d4e7a9c0b1d2e3f4a5b6c";

// Lowercase hex SHA-256 of data, 64 characters, compared with the Sha256 the audit log records for
// an uploaded firmware image.
std::string sha256Hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  std::string out;
  char buf[3];
  for (unsigned char b : d) {
    // Three bytes hold two hex digits and the terminator; %02x keeps the leading zero, so byte
    // 0x0a gives "0a".
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

class RolesE2e : public ::testing::Test {
 protected:
  // Only files are prepared here; each test calls start() itself, so a test can change the roles
  // file or the executable first.
  void SetUp() override {
    svc.makeP12(svc.p12Password);
    std::string users;
    for (const User& u : {kAdmin, kReader, kOps}) {
      // The password reaches openssl through a stdin file rather than argv; with no -salt, each
      // hash gets a salt of openssl's choosing.
      writeFile(svc.dir / "pw.in", u.password);
      runTool({"openssl", "passwd", "-6", "-stdin"}, svc.dir / "pw.out", svc.dir / "pw.err",
              svc.dir / "pw.in");
      std::string hash = readFile(svc.dir / "pw.out");
      while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
      users += u.name + ":" + hash + "\n";
    }
    writeFile(svc.env["PELK_USERS_FILE"], users);
    // admin is not listed; the audit test expects the log to report its role as Administrator.
    setRoles(R"({"Users": {"prometheus": "ReadOnly", "ops": "Operator"}})");
    host = hostName();
  }
  void start() {
    svc.start();
    ASSERT_TRUE(svc.waitListening()) << svc.err();
  }
  // Written into the service's etc directory, where the service rereads it on SIGHUP.
  void setRoles(const std::string& text) { writeFile(svc.etc / "roles.json", text); }

  std::string fn(const std::string& tail = "") const {
    return "/api/v1/Systems/" + host + "/PcieFunctions" + tail;
  }
  // The credentials are put first, so the caller's flags follow -u.
  HttpReply as(const User& u, const std::string& path, std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"-u", u.name + ":" + u.password});
    return svc.curl(path, extra);
  }
  // more is appended after the body, for headers such as If-Match.
  HttpReply postJson(const User& u, const std::string& path, const std::string& body,
                     std::vector<std::string> more = {}) {
    std::vector<std::string> extra = {"-X", "POST", "-H", "Content-Type: application/json",
                                      "--data-binary", body};
    extra.insert(extra.end(), more.begin(), more.end());
    return as(u, path, extra);
  }
  // The function record with IntCoalescing's first store set to `value`.
  Json withCoalescing(const Json& func, int value) {
    // A copy, so one record read from the service can yield several bodies with different values.
    Json f = func;
    for (auto& p : f["Parameters"])
      if (p["Key"] == "IntCoalescing") p["Stores"][0]["NewVal"] = value;
    return f;
  }
  // Reads the SavedVal of the first store of IntCoalescing; -1 when the parameter or that field is
  // absent.
  static int coalescing(const Json& func) {
    for (const auto& p : func["Parameters"])
      if (p["Key"] == "IntCoalescing") return p["Stores"][0].value("SavedVal", -1);
    return -1;
  }
  // A multipart upload: JsonData typed application/json and FileData with the image; the file name
  // fw.bin is what the audit log records as File.
  HttpReply firmware(const User& u, const std::string& image) {
    writeFile(svc.dir / "fw.bin", image);
    writeFile(svc.dir / "fw.json",
              R"({"Url": "x", "DiscMethod": "tarvikDriver", "FlashMgt": {"Url": "y", "Commands": ["upload"], "Command": "upload", "ImgName": "Firmware"}})");
    return as(u, fn("/0123/FlashManagement"),
              {"-F", "JsonData=@" + (svc.dir / "fw.json").string() + ";type=application/json", "-F",
               "FileData=@" + (svc.dir / "fw.bin").string()});
  }
  // The Id of the first Status entry, or empty when the body is not JSON or has no Status.
  static std::string statusId(const HttpReply& r) {
    Json j = Json::parse(r.body, nullptr, false);
    return j.is_object() && j.contains("Status") ? j["Status"][0].value("Id", "") : "";
  }

  ServiceProcess svc;
  std::string host;
};

TEST_F(RolesE2e, ReadOnlyReadsAndChangesNothingOperatorActs) {
  start();
  EXPECT_EQ(as(kReader, fn()).status, 200);
  EXPECT_EQ(as(kReader, "/metrics").status, 200);
  auto session = as(kReader, "/api/v1/Systems/" + host + "/Session");
  ASSERT_EQ(session.status, 200) << session.body;
  EXPECT_EQ(Json::parse(session.body)["Role"], "ReadOnly");

  const Json before = Json::parse(as(kAdmin, fn("/0123")).body);
  // Each reply is kept with a name, so a failed expectation says which request it was.
  struct Case {
    const char* name;
    HttpReply reply;
  };
  std::vector<Case> refused;
  refused.push_back({"parameter", postJson(kReader, fn("/0123"), withCoalescing(before, 5).dump())});
  refused.push_back({"firmware", firmware(kReader, "PELKFW:7.7.7")});
  refused.push_back({"profile", postJson(kReader, "/api/v1/Systems/" + host + "/Profiles",
                                         R"({"Command": "update", "NewProfile": "tarvikLowLatency"})")});
  // An Operator is refused a parameter change too; its allowed action is the locate beacon below.
  refused.push_back({"operator: parameter", postJson(kOps, fn("/0123"), withCoalescing(before, 5).dump())});
  for (const auto& c : refused) {
    EXPECT_EQ(c.reply.status, 403) << c.name << ": " << c.reply.body;
    EXPECT_EQ(statusId(c.reply), "insufficientPrivilege") << c.name;
    // Refusals carry the CORS header as well, so a browser client can read the 403.
    EXPECT_TRUE(c.reply.header("access-control-allow-origin")) << c.name;
  }
  const Json after = Json::parse(as(kAdmin, fn("/0123")).body);
  // The refused requests left both the saved coalescing value and the flash version as they were.
  EXPECT_EQ(coalescing(after), coalescing(before));
  EXPECT_EQ(after.value("FlashVersion", ""), before.value("FlashVersion", ""));

  auto beacon = postJson(kOps, fn("/0123/LocateBeacon"),
                         R"({"Url": "x", "DiscMethod": "tarvikDriver", "LocateBeacon": {"Url": "y", "Commands": [], "Command": "stop"}})");
  EXPECT_EQ(beacon.status, 200) << beacon.body;
}

// A role taken away in roles.json holds after SIGHUP for a token issued before.
// An upload refused from its head (here for the role) while the client still sends 8 MiB: a
// client that sends its whole body before it reads, as browsers do, gets the 403, not a reset.
TEST_F(RolesE2e, ARefusedUploadIsAnsweredToAClientThatSendsItsWholeBodyFirst) {
  start();
  // The script sends head and 8 MiB body (8 << 20 bytes) in one sendall before reading, three
  // times on fresh connections; a reset prints "no answer" instead of a status line, so the
  // expected output fails.
  writeFile(svc.dir / "whole_first.py", R"(import base64, socket, ssl, sys
port, login, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
part = (b'--b\r\nContent-Disposition: form-data; name="FileData"; filename="fw.bin"\r\n'
        b'Content-Type: application/octet-stream\r\n\r\n' + b'x' * (8 << 20) + b'\r\n--b--\r\n')
for _ in range(3):
    s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', port)))
    head = ('POST %s HTTP/1.1\r\nHost: h\r\nAuthorization: Basic %s\r\n'
            'Content-Type: multipart/form-data; boundary=b\r\nContent-Length: %d\r\n\r\n'
            % (path, base64.b64encode(login.encode()).decode(), len(part))).encode()
    try:
        s.sendall(head + part)
        print(s.recv(4096).split(b'\r\n')[0].decode())
    except OSError as e:
        print('no answer:', type(e).__name__)
    s.close()
)");
  runTool({"python3", (svc.dir / "whole_first.py").string(), std::to_string(svc.port),
           kReader.name + ":" + kReader.password, fn("/0123/FlashManagement")},
          svc.dir / "whole_first.out", svc.dir / "whole_first.err");
  EXPECT_EQ(readFile(svc.dir / "whole_first.out"),
            "HTTP/1.1 403 Forbidden\nHTTP/1.1 403 Forbidden\nHTTP/1.1 403 Forbidden\n")
      << readFile(svc.dir / "whole_first.err");
}

TEST_F(RolesE2e, RoleChangeReachesEarlierTokensAfterReload) {
  start();
  // A public client registers without credentials; its id and secret go into the password grant
  // below.
  auto reg = svc.curl("/api/v1/RegisterClient",
                      {"-X", "POST", "--data-raw",
                       R"({"ClientType": "public", "ProductId": "orvanes", "ProductName": "Orvane Storage"})"});
  ASSERT_EQ(reg.status, 200);
  Json client = Json::parse(reg.body);
  const std::string id = client["ClientId"], secret = client["ClientSecret"];
  auto tok = svc.curl("/api/v1/AuthGrant",
                      {"-X", "POST", "--data-urlencode", "grant_type=password", "--data-urlencode",
                       "scope=global", "--data-urlencode", "username=" + kOps.name,
                       "--data-urlencode", "password=" + kOps.password, "--data-urlencode",
                       "client_id=" + id, "--data-urlencode", "client_secret=" + secret});
  ASSERT_EQ(tok.status, 200) << tok.body;
  const std::string token = Json::parse(tok.body)["access_token"];
  // Each call carries the token and the client id header; the token was issued while ops was still
  // an Operator.
  auto beacon = [&] {
    return svc.curl(fn("/0123/LocateBeacon"),
                    {"-H", "authorization: Bearer " + token, "-H", "tarvik-client-id: " + id, "-X",
                     "POST", "-H", "Content-Type: application/json", "--data-binary",
                     R"({"Url": "x", "DiscMethod": "tarvikDriver", "LocateBeacon": {"Url": "y", "Commands": [], "Command": "stop"}})"});
  };
  EXPECT_EQ(beacon().status, 200);

  // ops becomes ReadOnly; the next beacon call with the old token must be refused.
  setRoles(R"({"Users": {"prometheus": "ReadOnly", "ops": "ReadOnly"}})");
  svc.signal(SIGHUP);
  // Waits up to 100 × 50 ms = 5 s for the service to log the reload.
  for (int i = 0; i < 100 && svc.out().find("Reloaded the roles") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(svc.out().find("Reloaded the roles"), std::string::npos) << svc.out();
  auto refused = beacon();
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_NE(refused.body.find("needs the Operator role"), std::string::npos) << refused.body;

  // A file that cannot be read keeps the roles in force.
  setRoles(R"({"Users": {"ops": "Superuser"}})");
  // Superuser is not a role the file may name, so the reload fails; the loop waits for the message
  // without asserting it, and the 403 shows ops stayed ReadOnly.
  svc.signal(SIGHUP);
  for (int i = 0; i < 100 && svc.out().find("Cannot read the roles") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(beacon().status, 403);
}

TEST_F(RolesE2e, AMalformedRolesFileStopsTheStart) {
  // A DefaultRole of root makes the file unreadable, and the service exits with a nonzero code
  // instead of starting.
  setRoles(R"({"DefaultRole": "root"})");
  svc.start();
  auto code = svc.waitExit();
  // waitExit gives no value if the process did not exit.
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_NE((svc.out() + svc.err()).find("Cannot read the roles"), std::string::npos)
      << svc.out() << svc.err();
}

// Two clients read the same function; both post with the tag they read: the second is refused
// with 412 and its value is not written. Without If-Match both succeed as before.
TEST_F(RolesE2e, SecondWriterWithAStaleTagGets412) {
  start();
  auto read = as(kAdmin, fn("/0123"));
  ASSERT_EQ(read.status, 200);
  auto tag = read.header("etag");
  ASSERT_TRUE(tag) << "no ETag on the function's GET";
  const Json func = Json::parse(read.body);
  // The first write with the read tag succeeds and changes the function, so the same tag is stale
  // for the second.
  auto first = postJson(kAdmin, fn("/0123"), withCoalescing(func, 4).dump(), {"-H", "If-Match: " + *tag});
  EXPECT_EQ(first.status, 200) << first.body;
  auto second = postJson(kAdmin, fn("/0123"), withCoalescing(func, 6).dump(), {"-H", "If-Match: " + *tag});
  EXPECT_EQ(second.status, 412) << second.body;
  EXPECT_EQ(statusId(second), "resourceChanged");
  EXPECT_EQ(coalescing(Json::parse(as(kAdmin, fn("/0123")).body)), 4);

  // Without If-Match neither write is checked and the last one wins, leaving 2.
  EXPECT_EQ(postJson(kAdmin, fn("/0123"), withCoalescing(func, 3).dump()).status, 200);
  EXPECT_EQ(postJson(kAdmin, fn("/0123"), withCoalescing(func, 2).dump()).status, 200);
  EXPECT_EQ(coalescing(Json::parse(as(kAdmin, fn("/0123")).body)), 2);
}

// After a parameter change, a firmware upload, a refused change and a failed sign-in the audit
// log serves each with its user, address, values and outcome; the journal has them; no secret
// is in the file, the journal or the answers.
TEST_F(RolesE2e, AuditTrailOfChangesAndSignins) {
  // The service in a mount namespace of its own with a journald of the test's: a wrapper in
  // place of the executable starts both (the service still finds its files beside it).
  const fs::path real = svc.bin / "orvanesd.real";
  fs::rename(svc.bin / "orvanesd", real);
  // The journal part runs only where both journald and unshare exist; otherwise the real
  // executable is put back.
  const bool journal = fs::exists("/lib/systemd/systemd-journald") && fs::exists("/usr/bin/unshare");
  const fs::path pidFile = svc.dir / "journald.pid";
  if (journal) {
    // The wrapper mounts tmpfs on /run and on any /var/log/journal in a private mount namespace,
    // starts journald, records its pid, waits up to 100 × 0.05 s for its socket, then execs the
    // real service with the same arguments; exit 71 marks a failed mount.
    writeFile(svc.bin / "orvanesd",
              "#!/bin/sh\n"
              "exec unshare -m --propagation private sh -c '\n"
              "mount -t tmpfs none /run || exit 71\n"
              "if [ -d /var/log/journal ]; then mount -t tmpfs none /var/log/journal || exit 71; fi\n"
              "mkdir -p /run/systemd/journal\n"
              "/lib/systemd/systemd-journald >/dev/null 2>&1 &\n"
              "echo $! > " + pidFile.string() + "\n"
              "i=0; while [ ! -S /run/systemd/journal/socket ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n"
              "exec \"$0\" \"$@\"' " + real.string() + " \"$@\"\n",
              fs::perms::owner_all);
  } else {
    fs::rename(real, svc.bin / "orvanesd");
  }
  // Kills the test's journald when the test leaves this scope, also after a skip or failed ASSERT;
  // an empty pid file kills nothing.
  struct StopJournal {
    fs::path pidFile;
    ~StopJournal() {
      std::string pid = readFile(pidFile);
      if (!pid.empty()) ::kill(std::atoi(pid.c_str()), SIGKILL);
    }
  } stopJournal{pidFile};
  svc.start();
  const bool up = svc.waitListening();
  // Only exit code 71 from the wrapper is taken as a missing mount namespace; any other failure
  // fails the test.
  if (!up && journal && svc.waitExit(std::chrono::seconds(5)) == 71)
    GTEST_SKIP() << "no private mount namespace on this machine for the test's own journal";
  ASSERT_TRUE(up) << svc.out() << svc.err();

  const Json func = Json::parse(as(kAdmin, fn("/0123")).body);
  // Kept to compare with the Old value the change entry records.
  const int oldVal = coalescing(func);
  ASSERT_EQ(postJson(kAdmin, fn("/0123"), withCoalescing(func, 6).dump()).status, 200);
  const std::string image = "PELKFW:9.9.9";
  auto fw = firmware(kAdmin, image);
  ASSERT_EQ(fw.status, 200) << fw.body;
  EXPECT_EQ(postJson(kReader, fn("/0123"), withCoalescing(func, 1).dump()).status, 403);
  // An unknown user yields the signin-failed entry checked below.
  EXPECT_EQ(as(User{"mallory", "guessed-pass-e2e"}, fn()).status, 401);

  auto log = as(kAdmin, "/api/v1/Systems/" + host + "/AuditLog?top=100");
  ASSERT_EQ(log.status, 200) << log.body;
  const Json entries = Json::parse(log.body)["Entries"];
  // Returns the first entry that matches pred, or a null Json when none does.
  auto find = [&](auto pred) -> Json {
    for (const auto& e : entries)
      if (pred(e)) return e;
    return Json();
  };
  Json change = find([&](const Json& e) { return e.value("Event", "") == "change" && e.value("Path", "") == fn("/0123"); });
  ASSERT_FALSE(change.is_null()) << log.body;
  EXPECT_EQ(change["User"], "admin");
  EXPECT_EQ(change["Role"], "Administrator");
  EXPECT_EQ(change["Address"], "127.0.0.1");
  EXPECT_EQ(change["Status"], 200);
  bool named = false;
  // Old and New are strings: with oldVal 0 the entry must say Old "0" and New "6".
  for (const auto& c : change["Changes"])
    if (c["Key"].get<std::string>().find("IntCoalescing") != std::string::npos &&
        c["Key"].get<std::string>().ends_with("SavedVal"))
      named = c["Old"] == std::to_string(oldVal) && c["New"] == "6";
  EXPECT_TRUE(named) << change.dump();

  Json flash = find([&](const Json& e) { return e.contains("Firmware"); });
  ASSERT_FALSE(flash.is_null()) << log.body;
  EXPECT_EQ(flash["Firmware"]["File"], "fw.bin");
  // The image is the 12 bytes of "PELKFW:9.9.9", and VersionAfter is the part after the colon.
  EXPECT_EQ(flash["Firmware"]["Size"], image.size());
  EXPECT_EQ(flash["Firmware"]["Sha256"], sha256Hex(image));
  EXPECT_EQ(flash["Firmware"]["VersionAfter"], "9.9.9");

  Json refused = find([&](const Json& e) { return e.value("Event", "") == "refused"; });
  ASSERT_FALSE(refused.is_null()) << log.body;
  EXPECT_EQ(refused["User"], "prometheus");
  EXPECT_EQ(refused["Status"], 403);
  Json failed = find([&](const Json& e) { return e.value("Event", "") == "signin-failed"; });
  ASSERT_FALSE(failed.is_null()) << log.body;
  EXPECT_EQ(failed["User"], "mallory");
  EXPECT_EQ(failed["Reason"], "bad_credentials");
  EXPECT_EQ(failed["Address"], "127.0.0.1");

  // /metrics counts the entries by outcome and the failed sign-ins by reason.
  const std::string metrics = as(kReader, "/metrics").body;
  // Exactly one failed sign-in and one refused change were made, so both counters read 1.
  EXPECT_NE(metrics.find("orvanes_signin_failures_total{reason=\"bad_credentials\"} 1\n"), std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("orvanes_audit_entries_total{outcome=\"refused\"} 1\n"), std::string::npos);
  // Successful changes were made, so a success counter still at 0 must not appear.
  EXPECT_EQ(metrics.find("orvanes_audit_entries_total{outcome=\"success\"} 0\n"), std::string::npos);

  // A reader may not see the trail.
  EXPECT_EQ(as(kReader, "/api/v1/Systems/" + host + "/AuditLog").status, 403);

  std::string journalText;
  if (journal) {
    // journalctl runs inside the service's mount namespace, where the private journald and its
    // /run live.
    const std::string pid = std::to_string(svc.pid());
    runTool({"nsenter", "-t", pid, "-m", "journalctl", "--no-pager", "-o", "json",
             std::string("MESSAGE_ID=") + kJournalId},
            svc.dir / "journal.out", svc.dir / "journal.err");
    journalText = readFile(svc.dir / "journal.out");
    EXPECT_NE(journalText.find("\"ORVANES_AUDIT_USER\":\"mallory\""), std::string::npos)
        << journalText << readFile(svc.dir / "journal.err");
    EXPECT_NE(journalText.find("\"ORVANES_AUDIT_EVENT\":\"change\""), std::string::npos);
    // The ReadOnly role comes from the refused change the reader attempted.
    EXPECT_NE(journalText.find("\"ORVANES_AUDIT_ROLE\":\"ReadOnly\""), std::string::npos);
  }
  const std::string file = readFile(svc.etc / "state" / "audit.jsonl");
  EXPECT_NE(file.find("mallory"), std::string::npos);
  // When no journal was checked journalText is empty, so only the file and the answer are really
  // searched for secrets.
  for (const std::string& secret : {kAdmin.password, kReader.password, kOps.password,
                                   std::string("guessed-pass-e2e"), svc.env["ORVANES_TOKEN_KEY"],
                                   svc.env["ORVANES_CLIENT_SECRET"], svc.p12Password}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << "in the audit file";
    EXPECT_EQ(log.body.find(secret), std::string::npos) << "in the answer";
    EXPECT_EQ(journalText.find(secret), std::string::npos) << "in the journal";
  }
  // Skipped only at the end, so every other check has already run.
  if (!journal) GTEST_SKIP() << "no systemd-journald or unshare here: the journal part was not checked";
}

}  // namespace
}  // namespace orv::e2e
