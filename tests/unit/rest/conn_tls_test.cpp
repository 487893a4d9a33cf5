// The HTTPS worker over loopback: its TLS profile as the openssl client sees it, a certificate
// replaced while serving, and how it ends a connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "rest/web_server.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class OkService : public WebService {
 public:
  asio::awaitable<std::optional<HttpResponse>> admit(HttpRequest&) override {
    co_return std::nullopt;
  }
  size_t bodyLimit(const HttpRequest&) const override { return 1024; }
  // "/big<n>" answers n bytes before its "ok" line; "/peer" the client's address before it; any
  // other path only the line.
  asio::awaitable<HttpResponse> dispatch(HttpRequest& req) override {
    if (req.path == "/peer") co_return HttpResponse::text(200, req.remoteAddress + " ok /peer");
    size_t pad = 0;
    if (req.path.starts_with("/big")) pad = std::stoul(req.path.substr(4));
    co_return HttpResponse::text(200, std::string(pad, '.') + "ok " + req.path);
  }
};

// A folder with RSA certificates made by the openssl tool: `<name>.p12` holds CN=<name>.
class TlsWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orv-tlsw-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    std::ofstream(dir / "pass") << password;
  }
  void TearDown() override {
    worker.reset();
    fs::remove_all(dir);
  }
  void makeP12(const std::string& name) {
    const std::string cmd =
        "cd '" + dir.string() +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + " -keyout " +
        name + ".key -out " + name + ".pem >/dev/null 2>&1 && openssl pkcs12 -export -inkey " +
        name + ".key -in " + name + ".pem -passout file:pass -out " + name + ".p12 >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void start(const std::string& name, const std::string& bind = "127.0.0.1") {
    fs::copy_file(dir / (name + ".p12"), dir / "server.p12", fs::copy_options::overwrite_existing);
    WebServerConfig cfg;
    cfg.bind = bind;
    cfg.port = 0;
    cfg.p12Path = (dir / "server.p12").string();
    cfg.p12Password = password;
    cfg.uploadDir = dir;
    worker = std::make_unique<WebServerWorker>(std::make_shared<OkService>(), cfg);
  }
  // Exit code of openssl s_client connecting with the given options (0: handshake done).
  int sClient(const std::string& options) {
    const std::string cmd =
        "openssl s_client -connect 127.0.0.1:" + std::to_string(worker->port()) + " " + options +
        " </dev/null >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  fs::path dir;
  std::string password = "tls-unit-secret";
  std::unique_ptr<WebServerWorker> worker;
};

TEST_F(TlsWorker, IntermediateProfile) {
  makeP12("server-rsa");
  start("server-rsa");
  struct Case {
    const char* name;
    const char* options;
    bool accepted;
  };
  const Case cases[] = {
      {"ecdhe_rsa_aes128_gcm", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {"ecdhe_rsa_chacha20", "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
      {"tls13_default", "-tls1_3", true},
      {"static_rsa_cbc_sha1", "-tls1_2 -cipher AES128-SHA", false},
      {"static_rsa_gcm", "-tls1_2 -cipher AES256-GCM-SHA384", false},
      {"ecdhe_cbc_sha1", "-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false},
      {"dhe_gcm", "-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", false},
      {"tls11", "-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sClient(c.options) == 0, c.accepted) << c.name;
}

// Whether this machine has an IPv6 loopback address to listen on.
bool hasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A blocking TLS client on one connection: the server's certificate name and requests.
class Client {
 public:
  // Connects to `port` on the loopback address of `family` (AF_INET or AF_INET6).
  explicit Client(uint16_t port, int family = AF_INET) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    fd_ = ::socket(family, SOCK_STREAM, 0);
    if (family == AF_INET6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // A reply that never comes ends the read instead of blocking the test.
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    ok_ = ok_ && SSL_connect(ssl_) == 1;
  }
  ~Client() {
    SSL_free(ssl_);
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  bool ok() const { return ok_; }
  std::string peerName() {
    X509* cert = SSL_get1_peer_certificate(ssl_);
    if (!cert) return "";
    char buf[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
    X509_free(cert);
    return buf;
  }
  // Sends a GET and reads the answer (its body ends it: "ok <path>").
  std::string get(const std::string& path) {
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    if (SSL_write(ssl_, req.data(), static_cast<int>(req.size())) <= 0) return "";
    std::string out;
    char buf[4096];
    while (out.find("ok " + path) == std::string::npos) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // Sends bytes as they are (one TLS record).
  bool send(const std::string& bytes) {
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
  }
  // What one read returns.
  std::string readSome() {
    char buf[16384];
    int n = SSL_read(ssl_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // Everything the server sends until the connection ends; `alert` tells whether it ended with
  // the server's close_notify (not a reset or a bare close).
  std::string readToEnd(bool& alert) {
    std::string out;
    char buf[16384];
    for (;;) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) {
        alert = SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // Ends the connection at once with a reset: no close_notify, unread bytes dropped.
  void reset() {
    linger now{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd_);
    fd_ = -1;
  }
  // Whether the server's end of the connection is closed (end of stream on the socket) within
  // `limit`, without this client sending anything.
  bool serverClosedWithin(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ok_ = false;
};

TEST_F(TlsWorker, ReloadedCertificateServesNewConnectionsOnly) {
  makeP12("first");
  makeP12("second");
  start("first");
  Client old(worker->port());
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(old.peerName(), "first");
  EXPECT_NE(old.get("/a").find("200 OK"), std::string::npos);

  fs::copy_file(dir / "second.p12", dir / "server.p12", fs::copy_options::overwrite_existing);
  EXPECT_TRUE(worker->reloadCertificate());
  Client fresh(worker->port());
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh.peerName(), "second");
  // The kept-alive connection goes on with its certificate.
  EXPECT_NE(old.get("/b").find("ok /b"), std::string::npos);

  // A broken replacement keeps the certificate in use.
  std::ofstream(dir / "server.p12", std::ios::trunc) << "not a certificate";
  EXPECT_FALSE(worker->reloadCertificate());
  Client after(worker->port());
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.peerName(), "second");
  EXPECT_NE(after.get("/c").find("ok /c"), std::string::npos);
}

// Answers around and above the size of one TLS record arrive whole, on one kept-alive
// connection: the head and the body are written as one sequence.
TEST_F(TlsWorker, LargeAnswersArriveWhole) {
  makeP12("big");
  start("big");
  Client c(worker->port());
  ASSERT_TRUE(c.ok());
  for (size_t pad : {0u, 16000u, 16384u, 22634u, 70000u, 300000u}) {
    const std::string path = "/big" + std::to_string(pad);
    const std::string reply = c.get(path);
    EXPECT_NE(reply.find("ok " + path), std::string::npos) << pad;
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(pad + 3 + path.size())),
              std::string::npos)
        << pad;
  }
}

// A client that asked to close gets the answer, the server's close_notify, and then the end of
// the connection at once: the server does not hold the socket open waiting for the client's own
// alert (a session that waits would keep it for its 5 s shutdown limit).
TEST_F(TlsWorker, ClosesAfterItsAlertWithoutAwaitingTheClients) {
  makeP12("close");
  start("close");
  Client c(worker->port());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.send("GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  bool alert = false;
  const std::string reply = c.readToEnd(alert);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  EXPECT_NE(reply.find("ok /a"), std::string::npos);
  EXPECT_TRUE(alert);
  EXPECT_TRUE(c.serverClosedWithin(std::chrono::seconds(3)));
}

// A closing answer of any size arrives whole, followed by the server's close_notify: small ones
// travel with the alert, record-sized ones go out as they are written, and those in between
// cross the point where collected bytes are sent first.
TEST_F(TlsWorker, ClosingAnswersOfEverySizeArriveWholeWithTheAlert) {
  makeP12("closing");
  start("closing");
  for (size_t pad : {0u, 15000u, 16384u, 17000u, 33000u, 200000u}) {
    Client c(worker->port());
    ASSERT_TRUE(c.ok()) << pad;
    const std::string path = "/big" + std::to_string(pad);
    ASSERT_TRUE(c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    bool alert = false;
    const std::string reply = c.readToEnd(alert);
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(pad + 3 + path.size())),
              std::string::npos)
        << pad;
    EXPECT_EQ(reply.size() - reply.find("\r\n\r\n") - 4, pad + 3 + path.size()) << pad;
    EXPECT_TRUE(alert) << pad;
  }
}

// The session tickets of a TLS 1.3 handshake reach a client that has not sent a request yet
// (the server sends what it has before it waits), and a later connection resumes with one.
TEST_F(TlsWorker, TicketsArriveBeforeTheFirstRequestAndResume) {
  makeP12("tickets");
  start("tickets");
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  auto connectTo = [&](SSL_SESSION* resume, int& fd) -> SSL* {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(worker->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return nullptr;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (resume) SSL_set_session(ssl, resume);
    if (SSL_connect(ssl) != 1) {
      SSL_free(ssl);
      return nullptr;
    }
    return ssl;
  };
  int fd1 = -1;
  SSL* first = connectTo(nullptr, fd1);
  ASSERT_NE(first, nullptr);
  // Tickets come after the handshake, unasked: wait for them without sending anything.
  pollfd p{fd1, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 3000), 1) << "no tickets before the first request";
  const int flags = ::fcntl(fd1, F_GETFL);
  ::fcntl(fd1, F_SETFL, flags | O_NONBLOCK);
  char byte;
  EXPECT_LE(SSL_read(first, &byte, 1), 0);  // takes in the tickets; no data is there
  SSL_SESSION* session = SSL_get1_session(first);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(SSL_SESSION_is_resumable(session), 1);

  int fd2 = -1;
  SSL* second = connectTo(session, fd2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(SSL_session_reused(second), 1);
  const std::string req = "GET /again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_GT(SSL_write(second, req.data(), static_cast<int>(req.size())), 0);
  std::string reply;
  char buf[4096];
  for (int n; (n = SSL_read(second, buf, sizeof buf)) > 0;)
    reply.append(buf, static_cast<size_t>(n));
  EXPECT_NE(reply.find("ok /again"), std::string::npos);

  SSL_SESSION_free(session);
  SSL_free(second);
  SSL_free(first);
  ::close(fd2);
  ::close(fd1);
  SSL_CTX_free(ctx);
}

// Bytes the client sent after its closing request are not answered, and do not cost it the
// answer: closing a socket with unread bytes resets the connection, which drops the part of the
// answer the client has not read yet, so the server reads on until the client's alert. The
// second request goes out once the answer has begun (the server has read the first), while most
// of the answer is still to come.
TEST_F(TlsWorker, AnswerBeforeUnreadBytesArrivesWhole) {
  makeP12("unread");
  start("unread");
  Client c(worker->port());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.send("GET /big16000000 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string reply = c.readSome();
  ASSERT_NE(reply.find("200 OK"), std::string::npos);
  ASSERT_TRUE(c.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
  bool alert = false;
  reply += c.readToEnd(alert);
  EXPECT_NE(reply.find("ok /big16000000"), std::string::npos) << reply.size() << " bytes";
  EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos);  // one answer only, not /b's
  EXPECT_TRUE(alert);
}

// A client that resets the connection while a large answer is being written costs the server
// that answer only: the write fails (no SIGPIPE, which would end this test process), the
// session ends, and the next client is served.
TEST_F(TlsWorker, ResetDuringAnAnswerLeavesTheWorkerServing) {
  makeP12("reset");
  start("reset");
  for (int round = 0; round < 3; ++round) {
    Client gone(worker->port());
    ASSERT_TRUE(gone.ok());
    ASSERT_TRUE(gone.send("GET /big16000000 HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_NE(gone.readSome().find("200 OK"), std::string::npos);
    gone.reset();
  }
  Client next(worker->port());
  ASSERT_TRUE(next.ok());
  EXPECT_NE(next.get("/after").find("ok /after"), std::string::npos);
}

// The listener's address decides the families it serves: an IPv6 address its own family only,
// "::" both where the host allows (IPv4 clients then count by their IPv4 address, as on an IPv4
// listener), an IPv4 address IPv4 only.
TEST_F(TlsWorker, ServesTheFamiliesOfItsAddress) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  makeP12("families");
  struct Case {
    const char* bind;
    bool v4;
    bool v6;
  };
  for (const Case& c :
       {Case{"::1", false, true}, Case{"::", true, true}, Case{"127.0.0.1", true, false}}) {
    start("families", c.bind);
    Client v6(worker->port(), AF_INET6);
    EXPECT_EQ(v6.ok(), c.v6) << c.bind;
    if (c.v6 && v6.ok()) {
      EXPECT_NE(v6.get("/peer").find("\r\n\r\n::1 ok"), std::string::npos) << c.bind;
    }
    Client v4(worker->port(), AF_INET);
    EXPECT_EQ(v4.ok(), c.v4) << c.bind;
    if (c.v4 && v4.ok()) {
      EXPECT_NE(v4.get("/peer").find("\r\n\r\n127.0.0.1 ok"), std::string::npos) << c.bind;
    }
    worker.reset();
  }
}

}  // namespace
}  // namespace orv
