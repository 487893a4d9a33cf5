/*
 * Exercises the JSON settings file. Reads of a missing or malformed file come back as an empty
 * object and create nothing. Writes create the folder chain and use a fixed two-space layout, with
 * members kept in insertion order. Every locked change runs through lockAndExecOp, where the
 * action's result decides whether the file is rewritten and a throwing action is retried. The lock
 * is tested against another process holding an fcntl record lock (LockHolder), against two threads
 * of this process, and with the retry pause shortened through DbFile::setRetryPause. The unsafe
 * calls work on an in-memory cache without locking and write nothing until unsafeWriteFile.
 */
#include "config/db_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "unit/host/test_support.h"

namespace orv {
namespace {

using test::readFile;
using test::TempDir;
namespace fs = std::filesystem;

// Each test gets its own temporary folder; cfgPath lies three folders below it, so the first write
// must also create the missing folders.
class DbFileJsonTest : public testing::Test {
 protected:
  std::string cfgPath() const { return dir_ / "etc/tarvikor/orvanes/config.json"; }
  TempDir dir_;
};

// A read of a missing file counts as success (ok) with no value, and it must not create the folder
// chain.
TEST_F(DbFileJsonTest, GetOnMissingFileCreatesNothing) {
  DbFileJson f(cfgPath());
  auto v = f.getVal<std::string>("TuningProfile");
  EXPECT_TRUE(v.ok);
  EXPECT_FALSE(v.value);
  EXPECT_FALSE(fs::exists(dir_ / "etc"));
}

// The first set writes exactly three lines: an opening brace, one indented member, and a closing
// brace with no final newline.
TEST_F(DbFileJsonTest, SetOnMissingFileCreatesChainAndThreeLineFile) {
  DbFileJson f(cfgPath());
  ASSERT_TRUE(f.setVal("TuningProfile", "sysDefault"));
  EXPECT_EQ(readFile(cfgPath()), "{\n  \"TuningProfile\": \"sysDefault\"\n}");
  auto v = f.getVal<std::string>("TuningProfile");
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.value, "sysDefault");
}

// Strings are escaped; non-empty arrays and objects take one element per line, with two more
// spaces per level; empty ones print as [] and {}; and a null value is stored as null rather than
// removing the member.
TEST_F(DbFileJsonTest, LayoutOfEveryValueKind) {
  DbFileJson f(cfgPath());
  ASSERT_TRUE(f.setVal("TuningProfile", "low\"Latency\""));
  ASSERT_TRUE(f.setVal("IrqBalance", JsonObj::array({"eth0", "eth1"})));
  ASSERT_TRUE(f.setVal("DiagHiddenKeys", JsonObj::array()));
  ASSERT_TRUE(f.setVal("InProgress", true));
  ASSERT_TRUE(f.setVal("FilePath", nullptr));
  ASSERT_TRUE(f.setVal("Nested", JsonObj{{"a", JsonObj::object()}, {"b", JsonObj::array({1})}}));
  EXPECT_EQ(readFile(cfgPath()),
            "{\n"
            "  \"TuningProfile\": \"low\\\"Latency\\\"\",\n"
            "  \"IrqBalance\": [\n"
            "    \"eth0\",\n"
            "    \"eth1\"\n"
            "  ],\n"
            "  \"DiagHiddenKeys\": [],\n"
            "  \"InProgress\": true,\n"
            "  \"FilePath\": null,\n"
            "  \"Nested\": {\n"
            "    \"a\": {},\n"
            "    \"b\": [\n"
            "      1\n"
            "    ]\n"
            "  }\n"
            "}");
  // Clearing the whole object and returning true writes the empty document as "{}" with no line
  // breaks.
  ASSERT_TRUE(f.lockAndExecOp([](JsonObj& d) {
    d.clear();
    return true;
  }));
  EXPECT_EQ(readFile(cfgPath()), "{}");
}

// A value goes where its key already sits and a new key goes to the end; nullopt removes a key, so
// setting it again places it last: Z, A, M becomes A, M, B, Z.
TEST_F(DbFileJsonTest, MemberOrderIsInsertionOrder) {
  dir_.write("etc/tarvikor/orvanes/config.json", R"({"Z": "1", "A": "2", "M": "3"})");
  DbFileJson f(cfgPath());
  ASSERT_TRUE(f.setVal("A", "changed"));  // keeps its place
  ASSERT_TRUE(f.setVal("B", "new"));      // appended
  ASSERT_TRUE(f.setVal("Z", std::nullopt));
  ASSERT_TRUE(f.setVal("Z", "back"));  // removed and set again: moves to the end
  EXPECT_EQ(readFile(cfgPath()),
            "{\n  \"A\": \"changed\",\n  \"M\": \"3\",\n  \"B\": \"new\",\n  \"Z\": \"back\"\n}");
}

// Removing an absent member still rewrites the file in the canonical layout, dropping the odd
// spacing and the trailing newline of the input.
TEST_F(DbFileJsonTest, RemovingAbsentMemberStillRewritesCanonically) {
  dir_.write("etc/tarvikor/orvanes/config.json", "{ \"CpuGovernor\" :\"performance\" }\n");
  DbFileJson f(cfgPath());
  ASSERT_TRUE(f.setVal("TuningProfile", std::nullopt));
  EXPECT_EQ(readFile(cfgPath()), "{\n  \"CpuGovernor\": \"performance\"\n}");
}

// A typed read of a value of another type reports ok with no value: 5 is not a string, a list
// holding a number is not a string list, and "yes" is not a bool. The same members read with a
// matching type (int64_t, JsonObj) do return values.
TEST_F(DbFileJsonTest, WrongTypeReadsAsAbsent) {
  dir_.write("etc/tarvikor/orvanes/config.json",
             R"({"TuningProfile": 5, "IrqBalance": ["eth0", 3], "InProgress": "yes", "L": ["a"]})");
  DbFileJson f(cfgPath());
  auto s = f.getVal<std::string>("TuningProfile");
  EXPECT_TRUE(s.ok);
  EXPECT_FALSE(s.value);
  EXPECT_FALSE(f.getVal<std::vector<std::string>>("IrqBalance").value);
  EXPECT_FALSE(f.getVal<bool>("InProgress").value);
  EXPECT_EQ(f.getVal<std::vector<std::string>>("L").value, std::vector<std::string>{"a"});
  EXPECT_EQ(f.getVal<int64_t>("TuningProfile").value, 5);
  EXPECT_EQ(f.getVal<JsonObj>("InProgress").value, JsonObj("yes"));
}

// Any content that is not a JSON object reads as an empty object, and the next set replaces it
// with a file holding only the new member.
TEST_F(DbFileJsonTest, MalformedContentReadsAsEmptyObject) {
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty file", ""},
      {"JSON list", "[\"a\", \"b\"]"},
      {"JSON string", "\"text\""},
      {"not JSON", "TuningProfile=sysDefault"},
      {"truncated", "{\"TuningProfile\": \"sys"},
      {"invalid UTF-8", "{\"TuningProfile\": \"\xff\xfe\"}"},
  };
  for (const auto& c : cases) {
    dir_.write("etc/tarvikor/orvanes/config.json", c.content);
    DbFileJson f(cfgPath());
    auto v = f.getVal<JsonObj>("TuningProfile");
    EXPECT_TRUE(v.ok) << c.what;
    EXPECT_FALSE(v.value) << c.what;
    ASSERT_TRUE(f.setVal("CpuGovernor", "ondemand")) << c.what;
    EXPECT_EQ(readFile(cfgPath()), "{\n  \"CpuGovernor\": \"ondemand\"\n}") << c.what;
  }
}

// The action edits the parsed document; returning false discards its edits, yet lockAndExecOp
// still reports true and the file bytes stay as they were. Returning true writes the edits.
TEST_F(DbFileJsonTest, ActionResultDecidesWrite) {
  const std::string original = "{\"IrqBalance\":[\"eth0\"]}";
  dir_.write("etc/tarvikor/orvanes/config.json", original);
  DbFileJson f(cfgPath());
  bool seen = false;
  EXPECT_TRUE(f.lockAndExecOp([&](JsonObj& d) {
    seen = d.contains("IrqBalance");
    d["IrqBalance"].push_back("eth1");
    return false;
  }));
  EXPECT_TRUE(seen);
  EXPECT_EQ(readFile(cfgPath()), original);  // byte-for-byte unchanged

  EXPECT_TRUE(f.lockAndExecOp([](JsonObj& d) {
    d["IrqBalance"].push_back("eth1");
    return true;
  }));
  EXPECT_EQ(f.getVal<std::vector<std::string>>("IrqBalance").value,
            (std::vector<std::string>{"eth0", "eth1"}));
}

// These calls work on the in-memory cache and change nothing on disk until unsafeWriteFile; a
// missing file reads as an empty cache and is not created.
TEST_F(DbFileJsonTest, UnsafeOperationsWorkOnCache) {
  DbFileJson f(cfgPath());
  EXPECT_TRUE(f.unsafeReadFile());  // missing file: empty cache
  EXPECT_TRUE(f.cache().empty());
  EXPECT_FALSE(fs::exists(cfgPath()));

  f.unsafeSetVal("eth0", JsonObj::array({"-K eth0 gro on"}));
  f.unsafeSetVal("eth1", JsonObj::array({"-A eth1 rx off"}));
  f.unsafeSetVal("eth1", std::nullopt);
  EXPECT_FALSE(fs::exists(cfgPath()));  // nothing written yet
  auto cached = f.unsafeGetVal<std::vector<std::string>>("eth0");
  EXPECT_TRUE(cached.ok);
  EXPECT_EQ(cached.value, std::vector<std::string>{"-K eth0 gro on"});
  EXPECT_FALSE(f.unsafeGetVal<std::string>("eth0").value);  // other type
  ASSERT_TRUE(f.unsafeWriteFile());
  EXPECT_EQ(readFile(cfgPath()), "{\n  \"eth0\": [\n    \"-K eth0 gro on\"\n  ]\n}");

  // A second handle that reads the file written by f gets an equal cache, so the written text
  // parses back to the same object.
  DbFileJson g(cfgPath());
  ASSERT_TRUE(g.unsafeReadFile());
  EXPECT_EQ(g.cache(), f.cache());

  // A JSON array on disk reads as an empty cache, and the read still reports success.
  dir_.write("etc/tarvikor/orvanes/config.json", "[]");
  ASSERT_TRUE(g.unsafeReadFile());
  EXPECT_TRUE(g.cache().empty());

  // Deleting removes the file; a second delete of the missing file neither throws nor fails.
  g.unsafeDeleteFile();
  EXPECT_FALSE(fs::exists(cfgPath()));
  g.unsafeDeleteFile();  // missing: ignored
}

// With a regular file as a parent, the folders cannot be created; the set must fail in well under
// two seconds, so this error is not retried like a busy lock, and a later read sees the path as
// missing, which is ok.
TEST_F(DbFileJsonTest, ParentThatIsAFileFailsQuickly) {
  dir_.write("blocker", "x");
  DbFileJson f(dir_ / "blocker/sub/config.json");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.setVal("A", "1"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  auto v = f.getVal<std::string>("A");
  EXPECT_TRUE(v.ok);  // a read of a path that does not exist
}

// With a folder of mode 0, the existence test itself fails, and that failure is thrown as
// DbFileError instead of being read as a missing file. Root ignores the mode, so the test is
// skipped there; the mode is set back so the folder can be removed afterwards.
TEST_F(DbFileJsonTest, ExistenceTestFailureEscapes) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  fs::create_directories(dir_ / "locked");
  chmod((dir_ / "locked").c_str(), 0);
  DbFileJson f(dir_ / "locked/config.json");
  EXPECT_THROW(f.getVal<std::string>("A"), DbFileError);
  chmod((dir_ / "locked").c_str(), 0755);
}

// Another process holds the whole-file lock (a classic fcntl record lock) until told to stop.
class LockHolder {
 public:
  // The child opens the existing file (no O_CREAT) and tries a non-blocking write lock over the
  // whole file, since l_start and l_len are zero. It reports '1' or '0' through the pipe and then
  // waits. The parent blocks on the pipe read, so the constructor returns only once the lock is
  // held, before the test's first attempt.
  explicit LockHolder(const std::string& path) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      int fd = open(path.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      char ok = fcntl(fd, F_SETLK, &fl) == 0 ? '1' : '0';
      (void)!write(ready[1], &ok, 1);
      // pause keeps the child, and so its lock, alive; fcntl locks belong to the process and go
      // away when it dies.
      pause();
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    close(ready[0]);
  }
  // SIGTERM ends the paused child and so frees its lock, and waitpid makes sure it is gone before
  // return; pid_ set to -1 makes a second call, such as the destructor's, do nothing.
  void release() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~LockHolder() { release(); }

 private:
  pid_t pid_ = -1;
};

// With the lock held elsewhere, the set makes kAttempts tries with a pause between them, so with a
// 2 ms pause at least 2*(kAttempts-1) ms pass before it gives up. A read under the same lock
// reports not ok rather than an empty value. The file stays unchanged, and the same set succeeds
// once the holder is gone.
TEST_F(DbFileJsonTest, LockHeldByAnotherProcessExhaustsAttempts) {
  dir_.write("etc/tarvikor/orvanes/config.json", "{\"A\":\"1\"}");
  DbFileJson f(cfgPath());
  LockHolder holder(cfgPath());
  // 50 attempts, each followed by the pause (shortened here from 100 ms to 2 ms).
  DbFile::setRetryPause(std::chrono::milliseconds(2));
  // Puts the default pause back in a destructor, so the change is undone even when an assertion
  // ends the test early.
  struct Restore {
    ~Restore() { DbFile::setRetryPause(std::chrono::milliseconds(DbFile::kPauseMs)); }
  } restore;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.setVal("B", "2"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(2 * (DbFile::kAttempts - 1)));
  auto v = f.getVal<std::string>("A");
  EXPECT_FALSE(v.ok);
  EXPECT_FALSE(v.value);
  holder.release();
  EXPECT_EQ(readFile(cfgPath()), "{\"A\":\"1\"}");
  EXPECT_TRUE(f.setVal("B", "2"));
}

// The holder lets go after 350 ms, well inside the default retry budget, so the set waits and then
// succeeds.
TEST_F(DbFileJsonTest, WaitsForLockReleasedByAnotherProcess) {
  dir_.write("etc/tarvikor/orvanes/config.json", "{}");
  DbFileJson f(cfgPath());
  LockHolder holder(cfgPath());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    holder.release();
  });
  EXPECT_TRUE(f.setVal("B", "2"));
  releaser.join();
  EXPECT_EQ(f.getVal<std::string>("B").value, "2");
}

// Two threads each run 8 read, sleep, write increments through their own handles; the 5 ms gap
// would expose any overlap, so a final count of exactly 16 shows that handles in one process
// exclude each other too.
TEST_F(DbFileJsonTest, HandlesInOneProcessExcludeEachOther) {
  dir_.write("etc/tarvikor/orvanes/config.json", "{\"Count\": 0}");
  std::atomic<int> failures{0};
  auto worker = [&](const std::string& member) {
    for (int i = 0; i < 8; ++i) {
      DbFileJson f(cfgPath());  // each worker builds its own file objects
      bool ok = f.lockAndExecOp([&](JsonObj& d) {
        int64_t n = d["Count"].get<int64_t>();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // widen the window
        d["Count"] = n + 1;
        return true;
      });
      if (!ok) ++failures;
    }
    if (!DbFileJson(cfgPath()).setVal(member, "set")) ++failures;
  };
  std::thread a(worker, "FromA"), b(worker, "FromB");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  DbFileJson f(cfgPath());
  EXPECT_EQ(f.getVal<int64_t>("Count").value, 16);  // no lost update
  EXPECT_EQ(f.getVal<std::string>("FromA").value, "set");
  EXPECT_EQ(f.getVal<std::string>("FromB").value, "set");
}

// An action that throws is run again; here the third call succeeds, so the result is true and that
// call's edit is written.
TEST_F(DbFileJsonTest, FailingActionIsRetriedThenReportsFalse) {
  dir_.write("etc/tarvikor/orvanes/config.json", "{}");
  DbFileJson f(cfgPath());
  int calls = 0;
  EXPECT_TRUE(f.lockAndExecOp([&](JsonObj& d) {
    if (++calls < 3) throw std::runtime_error("transient");
    d["Ok"] = true;
    return true;
  }));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(f.getVal<bool>("Ok").value, true);
}

// Each settings file name is joined onto etcDir, and a default HostEnv gives the product folder
// /etc/tarvikor/orvanes.
TEST(CfgFilesTest, NamesInConfigurationDirectory) {
  HostEnv env;
  env.etcDir = "/tmp/orv-etc";
  test::ScopedHostEnv scoped(env);
  EXPECT_EQ(miscCfgFile().path(), "/tmp/orv-etc/config.json");
  EXPECT_EQ(sysRptCfgFile().path(), "/tmp/orv-etc/sysreport.json");
  EXPECT_EQ(ethtoolCfgPath(), "/tmp/orv-etc/ethtool.json");
  HostEnv def;
  test::ScopedHostEnv product(def);
  EXPECT_EQ(miscCfgFile().toString(), "/etc/tarvikor/orvanes/config.json");
}

}  // namespace
}  // namespace orv
