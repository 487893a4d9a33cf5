// Tool runs against fixture scripts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "native/pelk_exe.h"
#include "support/run_co.h"
#include "native/pelk_ops.h"
#include "records/pcie_records.h"
#include "records/storage_records.h"

namespace orv {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The macro is a string literal, so it joins "/native/" at compile time; the trailing slash lets
// fixture names be appended directly.
const std::string kFixtures = ORVANES_FIXTURES_DIR "/native/";
// The record tool reads and writes files in the folder named by PELK_FIXTURE_OUT: the tests read
// back its "args" and "stdin" and set its "reply".
const std::string kRecordTool = kFixtures + "tool_record.sh";

// A temporary folder the record tool writes into, named to it by environment.
class ToolDir : public ::testing::Test {
 protected:
  // The folder name carries the process id and the test name, so concurrent test processes and
  // tests never share files. The exit code and error text are cleared so a value set by an earlier
  // test does not leak in.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orv-pelk-exe-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ::setenv("PELK_FIXTURE_OUT", dir_.c_str(), 1);
    ::unsetenv("PELK_FIXTURE_RC");
    ::unsetenv("PELK_FIXTURE_STDERR");
  }
  // The error_code overload keeps a failed removal from throwing during teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ::unsetenv("PELK_FIXTURE_OUT");
  }
  // Sets what the record tool prints as its answer; call it before the run.
  void setReply(const std::string& text) { std::ofstream(dir_ / "reply") << text; }
  // Reads in binary mode so bytes come back unchanged; a file that was never written yields an
  // empty string.
  std::string slurp(const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // One argument per line of "args", so an argument containing a newline would be split in two.
  std::vector<std::string> args() {
    std::vector<std::string> a;
    std::istringstream in(slurp("args"));
    for (std::string line; std::getline(in, line);) a.push_back(line);
    return a;
  }
  // The library path does not exist; only the tool path is real here.
  PelkPaths paths() const { return PelkPaths{"/nonexistent/libpelk.so", kRecordTool}; }
  fs::path dir_;
};

TEST_F(ToolDir, JsonInputCountsUtf16UnitsAndIsWrittenAsUtf8) {
  // 16 ASCII characters, "é" (2 bytes, 1 unit) and "😀" (4 bytes, a surrogate pair of 2 units):
  // 22 bytes, 18 code points, 19 UTF-16 units.
  std::string json = "{\"A\":\"abcdefgh\xc3\xa9\xf0\x9f\x98\x80\"}";
  // The -j count is in UTF-16 units, not bytes: 16 ASCII units + 1 for "é" + 2 for the surrogate
  // pair = 19, while the byte size is 22.
  ASSERT_EQ(json.size(), 22u);
  PelkExe exe(kRecordTool, "PelkX", {"-a", "1"}, json);
  auto r = test::runCo(exe.exec());
  EXPECT_EQ(r.exitCode, 0);
  // The order is "-f" and the function name, then the extra arguments, then "-j" and the count.
  EXPECT_EQ(args(), (std::vector<std::string>{"-f", "PelkX", "-a", "1", "-j", "19"}));
  EXPECT_EQ(slurp("stdin"), json);
}

// With no JSON input, no "-j" is passed at all.
TEST_F(ToolDir, WithoutInputThereIsNoCountAndInputIsClosed) {
  // The tool reads its input to the end; it finishes only because the input is closed.
  PelkExe exe(kRecordTool, "PelkX", {"-z"});
  auto r = test::runCo(exe.exec());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(args(), (std::vector<std::string>{"-f", "PelkX", "-z"}));
  EXPECT_EQ(slurp("stdin"), "");
}

TEST_F(ToolDir, ExitStatusOutputAndErrorAreCollected) {
  ::setenv("PELK_FIXTURE_RC", "3", 1);
  ::setenv("PELK_FIXTURE_STDERR", "warned", 1);
  setReply(R"({"Status":[{"Message":"no","Severity":"warning"}]})");
  auto r = test::runCo(PelkExe(kRecordTool, "PelkX").exec());
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "warned");
  // The exit code does not stop the printed JSON from being parsed into the result.
  EXPECT_EQ(PelkJsonResult::fromExe(r.exitCode, r.out).json["Status"][0]["Message"], "no");
}

// Exit status 1 with empty output becomes a status record with the memory message, not an
// exception.
TEST_F(ToolDir, ExitOneWithoutOutputIsNoMemory) {
  ::setenv("PELK_FIXTURE_RC", "1", 1);
  auto answer = test::runCo(PelkExe(kRecordTool, "PelkX").execJson<JsonPcieFunc>());
  ASSERT_TRUE(answer && answer->status);
  ASSERT_EQ(answer->status->size(), 1u);
  EXPECT_EQ(answer->status->front()->message, "Plugin failed to allocate memory");
}

TEST_F(ToolDir, AdapSetInfoCommandLineAndRecordOnInput) {
  setReply(R"({"Url":"/api/v1/Systems/s/PcieFunctions/0123","Id":"0123"})");
  auto func = std::make_shared<JsonPcieFunc>();
  func->url = "/api/v1/Systems/s/PcieFunctions/0123";
  func->id = "0123";
  auto answer = test::runCo(pelkAdapSetInfo("/api/v1/Systems/s/PcieFunctions/0123", 1, "0123", func, paths()));
  EXPECT_TRUE(asPelkRecord<JsonPcieFunc>(answer));
  std::string input = slurp("stdin");
  // The -j count equals the byte size of the input here, since the record text is ASCII.
  EXPECT_EQ(args(), (std::vector<std::string>{"-f", "PelkAdapSetInfo", "-o", "1",
                                              "-u:/api/v1/Systems/s/PcieFunctions/0123", "-i", "0123", "-p", "0",
                                              "-j", std::to_string(input.size())}));
  EXPECT_EQ(Json::parse(input)["Id"], "0123");
  // The record is written as JSON indented by one space, exactly what dump(1) gives.
  EXPECT_EQ(input, Json::parse(input).dump(1));
}

TEST_F(ToolDir, MpPsSetInfoCommandLine) {
  setReply(R"({"Status":[{"Message":"refused","Severity":"error"}]})");
  ::setenv("PELK_FIXTURE_RC", "2", 1);
  auto ps = std::make_shared<JsonMpPathSet>();
  ps->url = "/ps";
  auto answer = test::runCo(pelkMpPsSetInfo("/ps", "0", "1", ps, paths()));
  EXPECT_FALSE(asPelkRecord<JsonMpPathSet>(answer));
  ASSERT_TRUE(answer->status);
  EXPECT_EQ(answer->status->front()->message, "refused");
  auto a = args();
  // Nine fixed arguments plus "-j" and its count make eleven; the count value is not checked.
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 9),
            (std::vector<std::string>{"-f", "PelkMpPsSetInfo", "-u:/ps", "-i", "0", "-I", "1", "-p", "0"}));
  EXPECT_EQ(a[9], "-j");
}

TEST_F(ToolDir, CredAuthenticateIsExitStatusOnly) {
  // Bytes that are not valid UTF-8 make exec throw elsewhere (see OutputNotUtf8FailsTheRun), but
  // authentication looks only at the exit status.
  setReply("error: something odd \xff");  // printed text (even not UTF-8) does not matter
  EXPECT_TRUE(test::runCo(pelkCredAuthenticate("orvanes", "admin", "pw:1", paths())));
  // The password "pw:1" with its colon arrives as one argument after "-x".
  EXPECT_EQ(args(), (std::vector<std::string>{"-f", "PelkCredAuthenticate", "-p", "orvanes", "-w", "admin", "-x",
                                              "pw:1"}));
  ::setenv("PELK_FIXTURE_RC", "1", 1);
  EXPECT_FALSE(test::runCo(pelkCredAuthenticate("orvanes", "admin", "bad", paths())));
}

// 3,000,000 input bytes against 6,000,000 bytes of output and over 2,000,000 of error text: if
// input were written before output was drained, the pipes would fill and both sides would block.
TEST(PelkExeRun, LargeOutputWhileReadingLargeInputDoesNotBlock) {
  std::string input(3'000'000, 'i');
  auto r = test::runCo(PelkExe(kFixtures + "tool_flood.sh", "PelkX", {}, input).exec());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.size(), 6'000'000u);
  ASSERT_GE(r.err.size(), 2'000'000u);
  // The error text ends with the count of input bytes read, showing all 3,000,000 reached the
  // tool.
  EXPECT_EQ(r.err.substr(2'000'000), " read=3000000");
}

// Three runs share one io_context on one thread; they can finish only if each run's waiting yields
// to the others.
TEST(PelkExeRun, ToolsRunConcurrentlyOnOneExecutor) {
  asio::io_context io;
  std::vector<std::future<PelkExeOutput>> futs;
  for (int i = 0; i < 3; ++i)
    futs.push_back(asio::co_spawn(io, PelkExe(kFixtures + "tool_flood.sh", "PelkX", {}, std::string(1000, 'x')).exec(),
                                  asio::use_future));
  io.run();
  for (auto& f : futs) EXPECT_EQ(f.get().out.size(), 6'000'000u);
}

TEST(PelkExeRun, OutputNotUtf8FailsTheRun) {
  EXPECT_THROW(test::runCo(PelkExe(kFixtures + "tool_badutf8.sh", "PelkX").exec()), PelkError);
}

TEST(PelkExeRun, MissingToolIsAnError) {
  EXPECT_THROW(test::runCo(PelkExe("/nonexistent/pelk", "PelkX").exec()), PelkError);
  // A missing tool throws even through the exit-status-only authentication call.
  EXPECT_THROW(test::runCo(pelkCredAuthenticate("orvanes", "u", "p", PelkPaths{"", "/nonexistent/pelk"})), PelkError);
}

}  // namespace
}  // namespace orv
