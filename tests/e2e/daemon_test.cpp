// orvanesd under a service manager: readiness and stopping over the notification socket
// (the sd_notify protocol), and syslog priorities when standard output is the journal.
#include <gtest/gtest.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

// The service manager's end of the notification socket: a datagram socket at `path`, or in the
// abstract namespace when the name starts with "@" (as $NOTIFY_SOCKET writes it).
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    socklen_t size = sizeof a;
    if (a.sun_path[0] == '@') {
      a.sun_path[0] = '\0';
      size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.string().size());
      path_.clear();
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0)
      throw std::runtime_error("bind notify socket");
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NotifySocket() {
    ::close(fd_);
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
  }
  // The next message, or empty after 30 s.
  std::string next() {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

TEST(Daemon, ReportsReadyOnceServingAndStoppingOnTerm) {
  ServiceProcess svc;
  svc.makeP12(svc.p12Password);
  // Unix socket paths are short: the socket lives beside the test's other files only when
  // that path fits.
  fs::path sock = svc.dir / "n.sock";
  if (sock.string().size() >= sizeof(sockaddr_un::sun_path))
    GTEST_SKIP() << "temporary path too long for a unix socket";
  NotifySocket manager(sock);
  svc.env["NOTIFY_SOCKET"] = sock.string();
  svc.start();

  std::string ready = manager.next();
  ASSERT_EQ(ready.rfind("READY=1\n", 0), 0u) << ready << svc.err();
  EXPECT_NE(ready.find("STATUS=Serving HTTPS on 127.0.0.1:" + std::to_string(svc.port)),
            std::string::npos)
      << ready;
  // Ready means the listener already accepts.
  EXPECT_TRUE(portAccepts(svc.port));
  EXPECT_EQ(svc.curl("/api/v1").status, 200);

  svc.signal(SIGTERM);
  std::string stopping = manager.next();
  EXPECT_EQ(stopping.rfind("STOPPING=1", 0), 0u) << stopping;
  auto code = svc.waitExit();
  ASSERT_TRUE(code.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(*code, 0) << svc.err();
}

// The manager's socket may be an abstract name ("@..."): the reports reach it the same way.
TEST(Daemon, ReportsOverAnAbstractSocket) {
  ServiceProcess svc;
  svc.makeP12(svc.p12Password);
  const std::string name = "@orvanes-e2e-notify-" + std::to_string(::getpid());
  NotifySocket manager(name);
  svc.env["NOTIFY_SOCKET"] = name;
  svc.start();
  std::string ready = manager.next();
  EXPECT_EQ(ready.rfind("READY=1\n", 0), 0u) << ready << svc.err();
  svc.signal(SIGTERM);
  std::string stopping = manager.next();
  EXPECT_EQ(stopping.rfind("STOPPING=1", 0), 0u) << stopping;
  auto code = svc.waitExit();
  ASSERT_TRUE(code.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(*code, 0) << svc.err();
}

TEST(Daemon, WithoutManagerSocketStartsAndStopsAlike) {
  ServiceProcess svc;
  svc.makeP12(svc.p12Password);
  svc.start();
  ASSERT_TRUE(svc.waitListening()) << svc.err();
  svc.signal(SIGTERM);
  auto code = svc.waitExit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << svc.err();
}

TEST(Daemon, LinesCarrySyslogPrioritiesOnlyOnTheJournalStream) {
  for (bool journal : {true, false}) {
    ServiceProcess svc;
    svc.makeP12(svc.p12Password);
    // The service's standard output is this file; JOURNAL_STREAM names it (or another file).
    writeFile(svc.dir / "stdout.log", "");
    writeFile(svc.dir / "other.log", "");
    struct stat st {};
    ::stat((svc.dir / (journal ? "stdout.log" : "other.log")).c_str(), &st);
    svc.env["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    svc.start();
    ASSERT_TRUE(svc.waitListening()) << svc.err();
    const std::string line =
        "Starting 1 web server(s) on 127.0.0.1:" + std::to_string(svc.port) + "\n";
    if (journal) {
      EXPECT_NE(svc.out().find("<6>" + line), std::string::npos) << svc.out();
    } else {
      EXPECT_EQ(svc.out().find("<6>"), std::string::npos) << svc.out();
      EXPECT_NE(svc.out().find(line), std::string::npos) << svc.out();
    }
  }
}

TEST(Daemon, StartFailureIsAnErrorLineOnTheJournalStream) {
  ServiceProcess svc;  // no server.p12: the listener cannot start
  writeFile(svc.dir / "stderr.log", "");
  struct stat st {};
  ::stat((svc.dir / "stderr.log").c_str(), &st);
  svc.env["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  svc.start();
  auto code = svc.waitExit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(svc.err().rfind("<3>orvanesd: ", 0), 0u) << svc.err();
}

}  // namespace
}  // namespace orv::e2e
