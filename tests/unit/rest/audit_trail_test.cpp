/*
 * Tests the audit trail: entries appended to a JSON-lines file in a temporary directory, read back
 * newest first with user and path filters and paging, rotated at a per-file bound, kept whole
 * after a cut write or a full disk, copied to a journal socket, plus the diff between two JSON
 * states. The fixture makes a fresh directory for each test and removes it afterwards; its options
 * turn off the journal and kernel audit, so only the file is written unless a test sets a socket.
 */
#include "rest/audit_trail.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orv {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

class AuditTrailTest : public testing::Test {
 protected:
  // A throw here fails the test before any trail is built.
  AuditTrailTest() {
    std::string tmpl = (fs::temp_directory_path() / "orv-audit-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
  }
  ~AuditTrailTest() override {
    // The error_code overload keeps a failed removal from throwing inside the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The state directory under dir is not made here; the trail creates it. entries sets the
  // per-file bound that rotation uses.
  AuditTrail::Options options(size_t entries = kAuditFileEntries) const {
    AuditTrail::Options o;
    o.dir = (dir / "state").string();
    o.fileEntries = entries;
    o.journalSocket.clear();
    o.kernelAudit = false;
    return o;
  }
  // Event, role, address and method are the same for every entry, so the tests vary only user,
  // path and status.
  static AuditEntry entry(std::string user, std::string path, int status = 200) {
    AuditEntry e;
    e.event = "change";
    e.user = std::move(user);
    e.role = "Administrator";
    e.address = "192.0.2.7";
    e.method = "POST";
    e.path = std::move(path);
    e.status = status;
    return e;
  }
  fs::path dir;
};

TEST_F(AuditTrailTest, ServesNewestFirstFilteredAndPaged) {
  AuditTrail trail(options());
  // Odd i goes to bob, so bob owns Item1 and Item3 and alice Item0, Item2 and Item4.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(trail.record(entry(i % 2 ? "bob" : "alice", "/api/v1/Systems/h/Item" + std::to_string(i))));
  // read takes an offset, a count, a user filter and a path filter; total counts every match, not
  // only the entries on the page.
  auto all = trail.read(0, 50, "", "");
  ASSERT_EQ(all.total, 5u);
  EXPECT_EQ(all.entries.front().path, "/api/v1/Systems/h/Item4");
  EXPECT_EQ(all.entries.back().path, "/api/v1/Systems/h/Item0");
  EXPECT_EQ(all.entries.front().address, "192.0.2.7");

  auto bob = trail.read(0, 50, "bob", "");
  ASSERT_EQ(bob.total, 2u);
  EXPECT_EQ(bob.entries[0].path, "/api/v1/Systems/h/Item3");

  // Offset 1 with count 2 skips the newest, Item4, and returns Item3 and Item2; the path filter
  // matches all five, so total stays 5.
  auto page = trail.read(1, 2, "", "/api/v1/Systems/h/Item");
  EXPECT_EQ(page.total, 5u);
  ASSERT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(page.entries[0].path, "/api/v1/Systems/h/Item3");
  EXPECT_EQ(page.entries[1].path, "/api/v1/Systems/h/Item2");
  EXPECT_EQ(trail.read(0, 50, "", "/api/v1/Other").total, 0u);
}

TEST_F(AuditTrailTest, EntryRoundTripsThroughItsJson) {
  AuditEntry e = entry("alice", "/p");
  // Time is seconds since the epoch and is written as UTC text with a Z suffix.
  e.time = 1800000000;
  e.message = "Adapter restarted.";
  e.changes = {{"Parameters/LinkSpeed/CurrVal", "1", "2"}};
  e.firmware = AuditFirmware{"fw.bin", 1234, std::string(64, 'a'), "1.0", "1.1"};
  e.profile = "tarvikLowLatency";
  const OJson j = e.toJson();
  EXPECT_EQ(j["Time"], "2027-01-15T08:00:00Z");
  auto back = AuditEntry::fromJson(j);
  ASSERT_TRUE(back);
  // Comparing the re-written JSON with the first covers every field, including changes, firmware
  // and profile.
  EXPECT_EQ(back->toJson(), j);
}

// The file never holds more than twice its bound, and what is served is the newest entries.
TEST_F(AuditTrailTest, RotatesInsteadOfGrowing) {
  // With a bound of 3, ten records rotate the file more than once, yet only one older file, .1, is
  // kept; reads cover the live file and .1, so total lies between 3 and 6 and /p9 comes first.
  AuditTrail trail(options(3));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(trail.record(entry("u", "/p" + std::to_string(i))));
  auto page = trail.read(0, 50, "", "");
  EXPECT_GE(page.total, 3u);
  EXPECT_LE(page.total, 6u);
  EXPECT_EQ(page.entries.front().path, "/p9");
  EXPECT_TRUE(fs::exists(trail.filePath() + ".1"));
  EXPECT_FALSE(fs::exists(trail.filePath() + ".2"));
}

// A process killed in the middle of a write leaves a partial last line: it is skipped, earlier
// entries are kept, and the next entry starts on a line of its own.
TEST_F(AuditTrailTest, SurvivesAWriteCutShort) {
  {
    // The trail goes out of scope at the end of this block, before the file is appended to by
    // hand.
    AuditTrail trail(options());
    ASSERT_TRUE(trail.record(entry("alice", "/before")));
  }
  // Appends a record cut off mid-value with no newline, as a killed writer would leave it.
  std::ofstream(options().dir + "/audit.jsonl", std::ios::app) << R"({"Time":"2026-12-17T10:00:00Z","Event":"chan)";
  AuditTrail again(options());
  EXPECT_EQ(again.read(0, 50, "", "").total, 1u);
  // The new entry must start on a line of its own, or it would run into the partial text and be
  // skipped with it.
  ASSERT_TRUE(again.record(entry("bob", "/after")));
  auto page = again.read(0, 50, "", "");
  ASSERT_EQ(page.total, 2u);
  EXPECT_EQ(page.entries[0].path, "/after");
  EXPECT_EQ(page.entries[1].path, "/before");
}

// On a full filesystem a write fails and is taken back whole: every entry that was accepted
// before is still served, and nothing partial is left in the file. The filesystem is a small
// tmpfs of the test's own, in a mount namespace of a child process.
TEST_F(AuditTrailTest, FullDiskLosesNothingEarlier) {
  const fs::path mnt = dir / "small";
  fs::create_directories(mnt);
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child mounts, writes and checks, and reports only through the pipe and its exit code; the
  // parent turns these into the test result.
  if (pid == 0) {
    ::close(pipefd[0]);
    // say writes its text to the pipe and ends the child at once with _exit, so the child's copy
    // of the test process runs no exit handlers.
    auto say = [&](const std::string& text, int code) {
      (void)!::write(pipefd[1], text.data(), text.size());
      ::_exit(code);
    };
    // Exit code 77 means a private mount namespace could not be made here; the parent turns it
    // into a skip.
    if (::unshare(CLONE_NEWNS) != 0) say(std::string("unshare: ") + std::strerror(errno), 77);
    // Making / recursively private keeps the tmpfs mounted below from showing up outside the
    // child's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      say(std::string("mount private: ") + std::strerror(errno), 77);
    // 16 KiB holds far fewer than the 400 entries of over 200 bytes each that the loop tries.
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16k") != 0)
      say(std::string("mount tmpfs: ") + std::strerror(errno), 77);
    AuditTrail::Options o;
    o.dir = mnt.string();
    o.journalSocket.clear();
    o.kernelAudit = false;
    AuditTrail trail(o);
    size_t accepted = 0;
    int refusedAfter = 0;
    // Records until three writes are refused; accepted counts only entries before the first
    // refusal.
    for (int i = 0; i < 400 && refusedAfter < 3; ++i) {
      AuditEntry e = entry("user" + std::to_string(i), "/api/v1/Systems/h/" + std::string(200, 'x'));
      if (trail.record(e)) {
        if (refusedAfter > 0) break;  // space came back (cannot happen here): stop
        ++accepted;
      } else {
        ++refusedAfter;
      }
    }
    if (refusedAfter == 0) say("the filesystem never filled up", 1);
    auto page = trail.read(0, kAuditPageMax, "", "");
    // Every accepted entry must still be served, none lost to the refused writes.
    if (page.total != accepted)
      say("accepted " + std::to_string(accepted) + ", served " + std::to_string(page.total), 1);
    std::ifstream in(trail.filePath());
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    // A refused write must leave nothing behind, so the file still ends on a newline.
    if (text.empty() || text.back() != '\n') say("the file ends in a partial line", 1);
    // read is newest first, so the entry written i-th sits at index accepted - 1 - i.
    for (size_t i = 0; i < accepted; ++i)
      if (page.entries[accepted - 1 - i].user != "user" + std::to_string(i))
        say("entry " + std::to_string(i) + " changed", 1);
    ::umount(mnt.c_str());
    say("ok", 0);
  }
  ::close(pipefd[1]);
  std::string said;
  char buf[256];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // 77 from the child becomes a skip; any other non-zero exit is a failure carrying the child's
  // message.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here: " << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}

// The journal copy: one datagram in the journal's native form, with the entry's own message id
// and fields (a socket of the test's own stands in for the journal's).
TEST_F(AuditTrailTest, JournalDatagramCarriesTheFields) {
  // A datagram socket bound in the test directory receives what the trail sends to the journal
  // socket path.
  const std::string sock = (dir / "journal.sock").string();
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most size - 1 bytes into the zeroed address keeps sun_path terminated.
  std::strncpy(addr.sun_path, sock.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  AuditTrail::Options o = options();
  o.journalSocket = sock;
  AuditTrail trail(o);
  AuditEntry e = entry("alice", "/api/v1/Systems/h/PcieFunctions/0123");
  e.message = "first line\nsecond line";
  ASSERT_TRUE(trail.record(e));
  char buf[8192];
  // MSG_DONTWAIT requires the datagram to be queued already when record returns; an empty socket
  // fails the test instead of blocking.
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  ::close(fd);
  ASSERT_GT(n, 0);
  const std::string dgram(buf, static_cast<size_t>(n));
  for (const std::string& want :
       {"MESSAGE_ID=" + std::string(kAuditMessageId) + "\n", std::string("SYSLOG_IDENTIFIER=orvanesd\n"),
        std::string("ORVANES_AUDIT_EVENT=change\n"), std::string("ORVANES_AUDIT_USER=alice\n"),
        std::string("ORVANES_AUDIT_ROLE=Administrator\n"), std::string("ORVANES_AUDIT_ADDRESS=192.0.2.7\n"),
        std::string("ORVANES_AUDIT_STATUS=200\n"),
        std::string("ORVANES_AUDIT_PATH=/api/v1/Systems/h/PcieFunctions/0123\n")})
    EXPECT_NE(dgram.find(want), std::string::npos) << want;
  // A value with a newline goes in the length-prefixed form, not as a broken KEY=value line.
  EXPECT_EQ(dgram.find("\nMESSAGE="), std::string::npos);
  // rfind from position 0 is a starts-with check: MESSAGE, which holds a newline, comes first in
  // the length-prefixed form.
  EXPECT_EQ(dgram.rfind("MESSAGE\n", 0), 0u);
}

TEST_F(AuditTrailTest, SigninsAreRecordedOncePerUserAndAddress) {
  AuditTrail trail(options());
  // Five sign-ins by one user from one address make one entry; a new address and a new user add
  // one each, 3 in all.
  for (int i = 0; i < 5; ++i) trail.signedIn("prometheus", "ReadOnly", "10.0.0.1", "GET", "/metrics");
  trail.signedIn("prometheus", "ReadOnly", "10.0.0.2", "GET", "/metrics");
  trail.signedIn("alice", "Administrator", "10.0.0.1", "GET", "/api/v1/Systems/h");
  auto page = trail.read(0, 50, "", "");
  EXPECT_EQ(page.total, 3u);
  for (const auto& e : page.entries) EXPECT_EQ(e.event, "signin");
}

TEST(AuditDiff, NamesWhatChanged) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    std::vector<std::string> changes;  // key=old>new
  };
  const Case cases[] = {
      {"nothing changed", R"({"A":1})", R"({"A":1})", {}},
      {"a value", R"({"A":1,"B":"x"})", R"({"A":2,"B":"x"})", {"A=1>2"}},
      {"list elements keyed by Id, not position",
       R"({"Parameters":[{"Id":"Speed","CurrVal":1},{"Id":"Mtu","CurrVal":1500}]})",
       R"({"Parameters":[{"Id":"Mtu","CurrVal":9000},{"Id":"Speed","CurrVal":1}]})",
       {"Parameters/Mtu/CurrVal=1500>9000"}},
      {"live readings left out", R"({"TempSensors":[{"Temperature":40}],"PciStats":{"X":1},"A":1})",
       R"({"TempSensors":[{"Temperature":55}],"PciStats":{"X":9},"A":1})", {}},
      {"a member added and one removed", R"({"A":1})", R"({"B":"y"})", {"A=1>", "B=>y"}},
  };
  // Keys are slash-joined paths with list elements named by their Id; a missing side gives an
  // empty old or new value, and TempSensors and PciStats are left out.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The whole vector is compared, so the order of the changes matters too.
    for (const auto& ch : auditDiff(OJson::parse(c.before), OJson::parse(c.after)))
      got.push_back(ch.key + "=" + ch.oldValue + ">" + ch.newValue);
    EXPECT_EQ(got, c.changes) << c.name;
  }
}

}  // namespace
}  // namespace orv
