// One connection of the HTTPS worker over an in-memory stream: the raw bytes of the answers,
// the limits applied before a request is admitted, deadlines, slow clients, upload bodies and
// downloads streamed from an open file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "rest/web_server_session.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using TestStream = boost::beast::test::stream;
using namespace std::chrono_literals;

// A service that answers with what it saw. Requests with "x-refuse" are refused by the
// pipeline (401), "x-auth" marks valid credentials, paths below /upload read their body into a
// file, and /hold keeps its handler busy until `release` is set.
class EchoService : public WebService {
 public:
  // Returned by bodyLimit for every request, so the cases with a 65-byte body go one byte over.
  size_t limit = 64;
  std::vector<std::string> uploads;  // the bytes each upload handler found in its file
  std::vector<fs::path> uploadPaths;
  // Permission bits of each upload file as seen by its handler, masked with 0777.
  std::vector<unsigned> uploadModes;
  // Left null, /hold answers at once. When set, the handler waits until the flag becomes true.
  bool* release = nullptr;
  // /download: opens <downloadDir>/archive, then puts another file at that path before
  // answering with the open file.
  fs::path downloadDir;
  // Weak, so after an answer a test can tell whether the session still holds the opened file.
  std::weak_ptr<const OpenFile> lastDownload;

  // Runs before any body is read. Returning a response refuses the request with it, and nullopt
  // admits it.
  asio::awaitable<std::optional<HttpResponse>> admit(HttpRequest& req) override {
    if (req.header("x-refuse")) co_return HttpResponse::text(401, "Unauthorized");
    if (req.header("x-auth")) req.authenticated = true;
    // /who tells what the request carries of its user and of what its handler told the audit;
    // x-user signs in and leaves a fact, as a firmware handler does.
    if (req.path == "/who")
      req.body = "user=" + req.user + " facts=" + std::to_string(req.auditFacts.size());
    // Leaves user, role and an audit fact on this request, so the next request on the connection
    // can be checked for leftovers.
    if (auto user = req.header("x-user")) {
      req.user = std::string(*user);
      req.role = Role::Administrator;
      req.auditFacts.emplace_back("File", "fw.bin");
    }
    co_return std::nullopt;
  }
  size_t bodyLimit(const HttpRequest& req) const override { return limit; }
  // A prefix test, so /upload/hold also streams its body to a file.
  bool bodyToFile(const HttpRequest& req) const override { return req.path.starts_with("/upload"); }
  // busy means another upload holds the single slot; otherwise no file could be made. Both answer
  // 500.
  HttpResponse uploadRefused(const HttpRequest& req, bool busy) const override {
    return HttpResponse::text(500, busy ? "busy" : "no file");
  }
  // An upload file is read and stat'ed inside the handler, because the session removes it once the
  // answer is out.
  asio::awaitable<HttpResponse> dispatch(HttpRequest& req) override {
    if (req.bodyFile) {
      std::ifstream in(*req.bodyFile, std::ios::binary);
      uploads.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      uploadPaths.push_back(*req.bodyFile);
      // Zeroed, so a failed stat records mode 0.
      struct stat st {};
      ::stat(req.bodyFile->c_str(), &st);
      uploadModes.push_back(st.st_mode & 0777);
    }
    // The handler opens the archive, then renames another file over the same path. The open
    // descriptor still reads the first contents, so the answer shows which of the two the session
    // sent.
    if (req.path == "/download") {
      const fs::path archive = downloadDir / "archive";
      std::ofstream(archive, std::ios::binary | std::ios::trunc) << "checked archive";
      auto file = std::make_shared<const OpenFile>(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
      std::ofstream(downloadDir / "other", std::ios::binary) << "swapped in after the checks";
      fs::rename(downloadDir / "other", archive);
      HttpResponse rsp;
      rsp.headers.emplace_back("content-type", "application/gzip");
      rsp.bodyFile = file;
      lastDownload = file;
      co_return rsp;
    }
    // Polls every 5 ms so the handler, and any upload slot, stays busy until the test releases it.
    if (req.path == "/hold" || req.path == "/upload/hold") {
      asio::steady_timer t(co_await asio::this_coro::executor);
      while (release && !*release) {
        t.expires_after(5ms);
        co_await t.async_wait(asio::use_awaitable);
      }
    }
    // Echoes method, path and bracketed body. An upload shows [] because its body went to the file
    // and not into req.body.
    co_return HttpResponse::text(200, req.method + " " + req.path + " [" + req.body + "]");
  }
};

// A folder for upload files, removed afterwards.
struct TempDir {
  // mkdtemp fills the XXXXXX in place, so the template string becomes the real path. Failure
  // aborts, since no test can run without the folder.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orv-conn-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~TempDir() { fs::remove_all(path); }
  // Counts entries, used to check that no upload file is left behind.
  size_t files() const {
    return std::distance(fs::directory_iterator(path), fs::directory_iterator{});
  }
  fs::path path;
};

// One in-memory connection served by `hub`: the server end runs serveSession.
struct Client {
  // Registers the address with the hub before serving, as the accept loop would. Its return is
  // ignored here, so per-address caps are not applied to these clients.
  Client(asio::io_context& io, SessionHub& hub, std::string remote = "10.0.0.1")
      : server(io), client(io) {
    client.connect(server);
    hub.enter(remote);
    // done is set however the session ends; the exception is ignored.
    asio::co_spawn(io, serveSession(server, hub, remote),
                   [this](std::exception_ptr) { done = true; });
  }
  // What the client sends (wakes the server's pending read, unlike appending to its input).
  void send(const std::string& text) {
    boost::system::error_code ec;
    asio::write(client, asio::buffer(text), ec);
  }
  TestStream server;
  TestStream client;
  bool done = false;
};

// headerBytes of 256 makes the 300-byte header case overflow. The hub is made lazily so a test can
// change limits first.
struct Fixture {
  asio::io_context io;
  EchoService svc;
  TempDir dir;
  ServerLimits limits = [] {
    ServerLimits l;
    l.headerBytes = 256;
    return l;
  }();
  std::unique_ptr<SessionHub> hub;
  SessionHub& makeHub() {
    // The fixture's temporary folder doubles as the hub's upload folder.
    hub = std::make_unique<SessionHub>(io.get_executor(), svc, limits, dir.path);
    return *hub;
  }
};

// Serves `input` as the whole of what a client sends, then its end of the connection closes;
// gives everything the server wrote.
std::string serveAll(Fixture& f, const std::string& input) {
  // A hub made earlier is reused, so several calls share upload slots and connection counts.
  SessionHub& hub = f.hub ? *f.hub : f.makeHub();
  Client c(f.io, hub);
  c.send(input);
  // Closing the remote side gives the server end-of-input once it has read everything.
  c.server.close_remote();
  // restart is needed because an earlier run_for may have left the context stopped. The 5 s bound
  // keeps a hung session from stalling the test.
  f.io.restart();
  f.io.run_for(5s);
  f.io.restart();
  EXPECT_TRUE(c.done);
  return c.client.str();
}

// Expected bytes in the session's exact header order: status line, content-type, optional
// Connection, Content-Length, body.
std::string answer(int status, const std::string& reason, const std::string& body,
                   const std::string& connection = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\ncontent-type: text/plain; charset=utf-8\r\n" + connection +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct WireCase {
  const char* name;
  std::string input;
  std::string output;
};

// Prints just the case name, so a failing parameter is reported readably.
void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.name;
}

class SessionWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(SessionWire, AnswersWithTheseBytes) {
  Fixture f;
  // No file may remain in the upload folder after any case, including the refused ones.
  EXPECT_EQ(serveAll(f, GetParam().input), GetParam().output);
  EXPECT_EQ(f.dir.files(), 0u);
}

const std::string kClose = "Connection: close\r\n";

// Length arithmetic: "HEAD /a []" is 10 bytes and "GET /a []" is 9. Chunk size 41 is hex for 65,
// one over the limit. A refused request that announced a body gets no 100 Continue and closes,
// since its body stays unread; one with no body keeps the connection. After "Connection: close"
// the second request gets no answer.
INSTANTIATE_TEST_SUITE_P(
    Client, SessionWire,
    ::testing::Values(
        WireCase{"get", "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", answer(200, "OK", "GET /a []")},
        WireCase{"two_requests_on_one_connection",
                 "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n",
                 answer(200, "OK", "GET /a []") + answer(200, "OK", "GET /b []")},
        WireCase{"head_has_no_body", "HEAD /a HTTP/1.1\r\nHost: h\r\n\r\n",
                 "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\nContent-Length: "
                 "10\r\n\r\n"},
        WireCase{"post_body", "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
                 answer(200, "OK", "POST /p [abc]")},
        WireCase{"chunked_body",
                 "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
                 answer(200, "OK", "POST /p [ab]")},
        WireCase{"http10_keep_alive", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                 "HTTP/1.0 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\nConnection: "
                 "keep-alive\r\nContent-Length: 9\r\n\r\nGET /a []"},
        WireCase{"client_asks_to_close",
                 "GET /a HTTP/1.1\r\nConnection: close\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
                 answer(200, "OK", "GET /a []", kClose)},
        WireCase{"continue_before_the_body",
                 "POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok",
                 "HTTP/1.1 100 Continue\r\n\r\n" + answer(200, "OK", "POST /p [ok]")},
        WireCase{"refused_request_gets_no_continue_and_its_body_is_not_read",
                 "POST /p HTTP/1.1\r\nx-refuse: 1\r\nExpect: 100-continue\r\nContent-Length: "
                 "2\r\n\r\nok",
                 answer(401, "Unauthorized", "Unauthorized", kClose)},
        WireCase{"refused_without_body_keeps_the_connection",
                 "GET /a HTTP/1.1\r\nx-refuse: 1\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
                 answer(401, "Unauthorized", "Unauthorized") + answer(200, "OK", "GET /b []")},
        WireCase{"declared_body_over_the_limit_before_reading",
                 "POST /p HTTP/1.1\r\nContent-Length: 65\r\n\r\n",
                 answer(413, "Payload Too Large", "Payload Too Large", kClose)},
        WireCase{"chunked_body_over_the_limit",
                 "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n" +
                     std::string(65, 'x') + "\r\n0\r\n\r\n",
                 answer(413, "Payload Too Large", "Payload Too Large", kClose)},
        WireCase{"header_over_the_limit",
                 "GET /a HTTP/1.1\r\nx-big: " + std::string(300, 'y') + "\r\n\r\n",
                 answer(431, "Request Header Fields Too Large", "Request Header Fields Too Large",
                        kClose)},
        WireCase{"malformed_request_line", "GET /a HTTP/9\r\n\r\n",
                 answer(400, "Bad Request", "Bad Request", kClose)},
        WireCase{"bad_target", "GET /a%zz HTTP/1.1\r\n\r\n",
                 answer(400, "Bad Request", "Bad Request", kClose)},
        WireCase{"upload_body_goes_to_a_file",
                 "POST /upload HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
                 answer(200, "OK", "POST /upload []")},
        WireCase{"upload_over_the_limit_leaves_no_file",
                 "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n" +
                     std::string(65, 'x') + "\r\n0\r\n\r\n",
                 answer(413, "Payload Too Large", "Payload Too Large", kClose)}),
    [](const auto& info) { return std::string(info.param.name); });

// The next request on a connection starts with no user, role or audit facts of the one before.
TEST(SessionRequests, NothingOfTheUserCarriesOverToTheNextRequest) {
  Fixture f;
  // /who on the second request sees an empty user and zero facts, though the first request set
  // both.
  EXPECT_EQ(serveAll(f, "GET /a HTTP/1.1\r\nx-user: alice\r\n\r\nGET /who HTTP/1.1\r\n\r\n"),
            answer(200, "OK", "GET /a []") + answer(200, "OK", "GET /who [user= facts=0]"));
}

// A download goes out from the file the handler opened: a file put at its path afterwards
// changes neither the bytes nor the length (HEAD), and the file is closed after the answer.
TEST(SessionDownload, SendsTheOpenedFileNotWhatIsAtThePathNow) {
  // Checks both the bytes and the HEAD length against the opened file's 15 bytes, then confirms
  // the path itself now holds the other file.
  Fixture f;
  TempDir files;
  f.svc.downloadDir = files.path;
  const std::string head = "HTTP/1.1 200 OK\r\ncontent-type: application/gzip\r\n";
  EXPECT_EQ(serveAll(f, "GET /download HTTP/1.1\r\n\r\n"),
            head + "Content-Length: 15\r\n\r\nchecked archive");
  // Expired means the session released its shared handle after answering.
  EXPECT_TRUE(f.svc.lastDownload.expired());
  EXPECT_EQ(serveAll(f, "HEAD /download HTTP/1.1\r\n\r\n"), head + "Content-Length: 15\r\n\r\n");
  EXPECT_TRUE(f.svc.lastDownload.expired());
  std::ifstream in(files.path / "archive", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "swapped in after the checks");
}

// The upload file holds exactly the body, has mode 0600, sits in the hub's folder and is gone
// after the answer.
TEST(SessionUpload, FileHoldsTheBodyIsPrivateAndIsRemovedAfterTheAnswer) {
  Fixture f;
  serveAll(f, "POST /upload HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
  ASSERT_EQ(f.svc.uploads.size(), 1u);
  EXPECT_EQ(f.svc.uploads[0], "hello");
  EXPECT_EQ(f.svc.uploadModes[0], 0600u);
  EXPECT_EQ(f.svc.uploadPaths[0].parent_path(), f.dir.path);
  EXPECT_FALSE(fs::exists(f.svc.uploadPaths[0]));
}

TEST(SessionUpload, OneAtATimeTheOtherIsRefused) {
  Fixture f;
  bool release = false;
  f.svc.release = &release;
  SessionHub& hub = f.makeHub();
  Client first(f.io, hub, "10.0.0.1");
  first.send("POST /upload/hold HTTP/1.1\r\nContent-Length: 1\r\n\r\na");
  // Lets the first upload be admitted and its handler start waiting, so it holds the slot before
  // the second client arrives.
  f.io.run_for(100ms);
  Client second(f.io, hub, "10.0.0.2");
  second.send("POST /upload HTTP/1.1\r\nContent-Length: 1\r\n\r\nb");
  // End-of-input lets the second session finish after its refusal.
  second.server.close_remote();
  f.io.run_for(200ms);
  // The second upload is turned away as busy, and the connection closes because its body was never
  // read.
  EXPECT_EQ(second.client.str(), answer(500, "Internal Server Error", "busy", kClose));
  release = true;
  first.server.close_remote();
  f.io.run_for(2s);
  EXPECT_EQ(first.client.str(), answer(200, "OK", "POST /upload/hold []"));
  // After the held upload answers, its file is removed too.
  EXPECT_EQ(f.dir.files(), 0u);
  // The slot is free again.
  EXPECT_EQ(serveAll(f, "POST /upload HTTP/1.1\r\nContent-Length: 1\r\n\r\nc"),
            answer(200, "OK", "POST /upload []"));
}

// Only the name with the upload prefix and that short tail goes. An unrelated name and a prefixed
// name with a different tail stay.
TEST(SessionUpload, LeftoversOfAnEarlierRunAreRemoved) {
  TempDir dir;
  std::ofstream(dir.path / "orvanes-upload-Ab12Cd") << "old";
  std::ofstream(dir.path / "keep-me") << "other";
  std::ofstream(dir.path / "orvanes-upload-notours.txt") << "other";
  UploadFile::removeLeftovers(dir.path);
  EXPECT_FALSE(fs::exists(dir.path / "orvanes-upload-Ab12Cd"));
  EXPECT_TRUE(fs::exists(dir.path / "keep-me"));
  EXPECT_TRUE(fs::exists(dir.path / "orvanes-upload-notours.txt"));
}

TEST(SessionUpload, UnwritableFolderIsRefusedWithoutReadingTheBody) {
  Fixture f;
  // A missing folder means no upload file can be made.
  f.hub = std::make_unique<SessionHub>(f.io.get_executor(), f.svc, f.limits, f.dir.path / "missing");
  EXPECT_EQ(serveAll(f, "POST /upload HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"),
            answer(500, "Internal Server Error", "no file", kClose));
}

// Deadlines: what the client sees, and that the connection ended well within a generous bound.
struct Timed {
  std::string out;
  bool done = false;
};

// Unlike serveAll, the remote side stays open during the run, so only a deadline can end the
// session. The snapshot is taken before the final close and drain, which let the coroutine end
// before the client is destroyed.
Timed serveFor(Fixture& f, const std::string& input, std::chrono::milliseconds run) {
  SessionHub& hub = f.hub ? *f.hub : f.makeHub();
  Client c(f.io, hub);
  c.send(input);
  f.io.restart();
  f.io.run_for(run);
  Timed t{c.client.str(), c.done};
  c.server.close_remote();
  f.io.run_for(1s);
  f.io.restart();
  return t;
}

// A header still unfinished when headerTimeout expires ends the connection with no bytes sent.
TEST(SessionDeadlines, UnfinishedHeaderIsClosedWithoutAnswer) {
  Fixture f;
  f.limits.headerTimeout = 100ms;
  auto t = serveFor(f, "GET /a HTTP/1.1\r\nHost:", 2s);
  EXPECT_TRUE(t.done);
  EXPECT_EQ(t.out, "");
}

TEST(SessionDeadlines, IdleConnectionWithoutCredentialsEndsFirst) {
  Fixture f;
  // Limits are set before the first serveFor makes the hub, and the second call reuses it.
  f.limits.idleUnauthenticated = 100ms;
  f.limits.idleKeepAlive = 60s;
  auto t = serveFor(f, "GET /a HTTP/1.1\r\n\r\n", 2s);
  EXPECT_TRUE(t.done);
  EXPECT_EQ(t.out, answer(200, "OK", "GET /a []"));

  auto kept = serveFor(f, "GET /a HTTP/1.1\r\nx-auth: 1\r\n\r\n", 1s);
  EXPECT_FALSE(kept.done);  // still open: it authenticated, and its idle time is a minute
  EXPECT_EQ(kept.out, answer(200, "OK", "GET /a []"));
}

TEST(SessionDeadlines, AuthenticatedIdleKeepAliveEnds) {
  Fixture f;
  f.limits.idleUnauthenticated = 60s;
  f.limits.idleKeepAlive = 100ms;
  auto t = serveFor(f, "GET /a HTTP/1.1\r\nx-auth: 1\r\n\r\n", 2s);
  EXPECT_TRUE(t.done);
}

// Two sessions on one hub: the bad one gets 400 and closes, while the good one goes on to answer a
// later request.
TEST(SessionDeadlines, MalformedRequestEndsOnlyItsConnection) {
  Fixture f;
  SessionHub& hub = f.makeHub();
  Client good(f.io, hub, "10.0.0.1");
  Client bad(f.io, hub, "10.0.0.2");
  good.send("GET /a HTTP/1.1\r\n\r\n");
  bad.send("GARBAGE\r\n\r\n");
  f.io.run_for(200ms);
  EXPECT_TRUE(bad.done);
  EXPECT_EQ(bad.client.str(), answer(400, "Bad Request", "Bad Request", kClose));
  good.send("GET /b HTTP/1.1\r\n\r\n");
  good.server.close_remote();
  f.io.run_for(1s);
  EXPECT_EQ(good.client.str(), answer(200, "OK", "GET /a []") + answer(200, "OK", "GET /b []"));
}

// Sends `text` one byte at a time every `every` until the connection ends.
asio::awaitable<void> drip(Client& to, std::string text, std::chrono::milliseconds every) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  for (char c : text) {
    if (to.done) break;
    to.send(std::string(1, c));
    t.expires_after(every);
    co_await t.async_wait(asio::use_awaitable);
  }
}

// All six slots go to drippers. Even ones trickle a header that cannot finish within
// headerTimeout; odd ones send a full header, then a body below bodyMinRate once bodyRateGrace is
// over. The fresh client must get a slot and an answer within a second, while every dripper ends
// unanswered.
TEST(SessionSlowClients, DrippingClientsDoNotKeepAFreshOneWaiting) {
  Fixture f;
  f.limits.maxConnections = 6;
  f.limits.headerTimeout = 300ms;
  f.limits.bodyRateGrace = 200ms;
  f.limits.bodyMinRate = 100;  // bytes per second: the drip below sends 20
  f.svc.limit = 1024;
  SessionHub& hub = f.makeHub();
  std::vector<std::unique_ptr<Client>> drippers;
  for (int i = 0; i < 6; ++i) {
    drippers.push_back(std::make_unique<Client>(f.io, hub, "10.0.1." + std::to_string(i)));
    auto& d = *drippers.back();
    std::string text = i % 2 == 0
                           ? "GET /a HTTP/1.1\r\nHost: slow\r\nx-pad: " + std::string(200, 'p')
                           : std::string(200, 'b');
    // The header is sent whole; only the 200-byte body drips.
    if (i % 2 == 1) d.send("POST /p HTTP/1.1\r\nContent-Length: 200\r\n\r\n");
    asio::co_spawn(f.io, drip(d, text, 50ms), asio::detached);
  }
  // Six active sessions equal maxConnections, so the next client has to wait.
  EXPECT_EQ(hub.active(), 6);

  // A fresh client: waits for a free slot as the accept loop does, then is served.
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<Client> fresh;
  std::chrono::steady_clock::duration servedAfter{};
  asio::co_spawn(
      f.io,
      [&]() -> asio::awaitable<void> {
        // Resumes only when a dripper's session ends and frees its slot.
        co_await hub.waitForSlot();
        fresh = std::make_unique<Client>(f.io, hub, "10.0.2.1");
        fresh->send("GET /fresh HTTP/1.1\r\n\r\n");
        asio::steady_timer t(co_await asio::this_coro::executor);
        while (fresh->client.str().empty()) {
          t.expires_after(5ms);
          co_await t.async_wait(asio::use_awaitable);
        }
        servedAfter = std::chrono::steady_clock::now() - start;
      },
      asio::detached);
  f.io.run_for(3s);
  ASSERT_TRUE(fresh);
  // Above zero: the fresh client did wait for a slot.
  EXPECT_GT(servedAfter, 0s);
  EXPECT_EQ(fresh->client.str(), answer(200, "OK", "GET /fresh []"));
  EXPECT_LT(servedAfter, 1s);
  for (auto& d : drippers) {
    EXPECT_TRUE(d->done);
    EXPECT_EQ(d->client.str(), "");
  }
  fresh->server.close_remote();
  f.io.run_for(1s);
}

// A third entry from the same address is refused, another address still enters, and leave frees
// one place again. Three entries stay active in the end.
TEST(SessionSlowClients, ConnectionsPerAddressAreCapped) {
  Fixture f;
  f.limits.maxConnectionsPerAddress = 2;
  SessionHub& hub = f.makeHub();
  EXPECT_TRUE(hub.enter("10.0.0.1"));
  EXPECT_TRUE(hub.enter("10.0.0.1"));
  EXPECT_FALSE(hub.enter("10.0.0.1"));
  EXPECT_TRUE(hub.enter("10.0.0.2"));
  hub.leave("10.0.0.1");
  EXPECT_TRUE(hub.enter("10.0.0.1"));
  EXPECT_EQ(hub.active(), 3);
}

}  // namespace
}  // namespace orv
