// The operations against the stand-in library and tool built from native-sim.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "native/pelk_ops.h"
#include "support/run_co.h"
#include "records/pcie_records.h"
#include "records/storage_records.h"

namespace orv {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Paths below are built from this system URL, as the tool answers return them.
const std::string kSys = "/api/v1/Systems/srv";
const std::string kFuncs = kSys + "/PcieFunctions";

class StandIn : public ::testing::Test {
 protected:
  // A skip here ends SetUp before dir_ is set, so TearDown must handle an empty dir_. Each test
  // points PELK_SIM_STATE at a file in a new folder, so no state set by one test reaches another.
  void SetUp() override {
    if (!fs::exists(STANDIN_PELK_LIB) || !fs::exists(STANDIN_PELK_TOOL)) GTEST_SKIP() << "stand-in not built";
    dir_ = fs::temp_directory_path() / ("orv-standin-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ::setenv("PELK_SIM_STATE", (dir_ / "state.json").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PELK_SIM_STATE");
    ::unsetenv("PELK_USERS_FILE");
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  PelkPaths paths() const { return PelkPaths{STANDIN_PELK_LIB, STANDIN_PELK_TOOL}; }
  fs::path dir_;
};

// Gives an empty string for null data, no status list or an empty list, so it can be streamed
// safely as failure text.
std::string firstMessage(const std::shared_ptr<JsonData>& d) {
  return d && d->status && !d->status->empty() ? d->status->front()->message : "";
}

TEST_F(StandIn, DiscoversAndReadsAdapters) {
  auto list = asPelkRecord<JsonPcieFuncCollection>(pelkAdapDiscList(kSys, 1, paths()));
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->members);
  // The discovery list is expected to hold four adapters.
  EXPECT_EQ(list->members->size(), 4u);

  auto func = asPelkRecord<JsonPcieFunc>(pelkAdapGetInfo(kFuncs + "/0123", 1, "0123", paths()));
  ASSERT_TRUE(func);
  EXPECT_EQ(func->url, kFuncs + "/0123");
  EXPECT_TRUE(func->isTarvikSupp());

  auto port = asPelkRecord<JsonPciePort>(pelkAdapPortGetInfo(kFuncs + "/0123/Ports/1", 1, "0123", 1, paths()));
  ASSERT_TRUE(port);
  EXPECT_EQ(port->url, kFuncs + "/0123/Ports/1");
}

TEST_F(StandIn, UnknownAdapterIsAFailureRecord) {
  // An unknown adapter comes back as a record carrying a pcieNotFound status rather than an
  // exception.
  auto answer = pelkAdapGetInfo(kFuncs + "/9999", 1, "9999", paths());
  EXPECT_FALSE(asPelkRecord<JsonPcieFunc>(answer));
  ASSERT_TRUE(answer->status);
  EXPECT_EQ(answer->status->front()->id, JsonStsId::pcieNotFound);
}

TEST_F(StandIn, StorageTargetsAndUnits) {
  auto targets = asPelkRecord<JsonStorageTargCollection>(
      pelkStorDiscList("0200", kFuncs + "/0200", kPelkStorQueryLevel, -1, paths()));
  ASSERT_TRUE(targets);
  ASSERT_TRUE(targets->members);
  EXPECT_EQ(targets->members->size(), 3u);
  // Target "x" is not among the three discovered, so the answer is a failure record carrying a
  // message.
  auto targ = pelkStorTargGetInfo("0200", -1, kPelkStorQueryLevel, kFuncs + "/0200/StorageTargets/x", -1, paths());
  EXPECT_FALSE(asPelkRecord<JsonStorageTarg>(targ));
  EXPECT_FALSE(firstMessage(targ).empty());
}

TEST_F(StandIn, MultipathDirectorsAndPathSets) {
  auto mpds = asPelkRecord<JsonMpDirectorCollection>(pelkMpdDiscList(kSys, paths()));
  ASSERT_TRUE(mpds);
  const std::string mpd = kSys + "/MpDirectors/0";
  EXPECT_TRUE(asPelkRecord<JsonMpDirector>(pelkMpdGetInfo(mpd, "0", paths())));
  auto ps = asPelkRecord<JsonMpPathSet>(pelkMpPsGetInfo(mpd + "/PathSets/1", "0", "1", paths()));
  ASSERT_TRUE(ps);
  EXPECT_EQ(ps->url, mpd + "/PathSets/1");
  EXPECT_TRUE(asPelkRecord<JsonMpPathSetCollection>(pelkMpPsDiscList(mpd, "0", paths())));
}

// Turning the beacon on, reading again and turning it off checks that the setting persists between
// separate calls.
TEST_F(StandIn, LocateBeaconIsKeptBetweenCalls) {
  auto on = asPelkRecord<JsonPcieFunc>(pelkAdapLocateBeacon(kFuncs + "/0123", 1, "0123", true, paths()));
  ASSERT_TRUE(on);
  auto again = asPelkRecord<JsonPcieFunc>(pelkAdapGetInfo(kFuncs + "/0123", 1, "0123", paths()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->locateStatus, on->locateStatus);
  auto off = asPelkRecord<JsonPcieFunc>(pelkAdapLocateBeacon(kFuncs + "/0123", 1, "0123", false, paths()));
  ASSERT_TRUE(off);
  EXPECT_NE(off->locateStatus, on->locateStatus);
}

TEST_F(StandIn, FirmwareImageReachesTheLibrary) {
  std::string image = "PELKFW:9.9.9";
  std::vector<uint8_t> bytes(image.begin(), image.end());
  // The image bytes go to the library, and the version after the "PELKFW:" prefix comes back as
  // the flash version; three arbitrary bytes give no record.
  auto func = asPelkRecord<JsonPcieFunc>(pelkAdapUpdFlash(kFuncs + "/0123", 1, "0123", bytes, paths()));
  ASSERT_TRUE(func);
  EXPECT_EQ(func->flashVersion, "9.9.9");
  std::vector<uint8_t> junk{0, 1, 2};
  EXPECT_FALSE(asPelkRecord<JsonPcieFunc>(pelkAdapUpdFlash(kFuncs + "/0123", 1, "0123", junk, paths())));
}

TEST_F(StandIn, SetInfoThroughTheTool) {
  auto func = asPelkRecord<JsonPcieFunc>(pelkAdapGetInfo(kFuncs + "/0123", 1, "0123", paths()));
  ASSERT_TRUE(func);
  // A record read back unchanged must be accepted by the tool; on failure, the first status
  // message is printed.
  auto answer = test::runCo(pelkAdapSetInfo(kFuncs + "/0123", 1, "0123", func, paths()));
  EXPECT_TRUE(asPelkRecord<JsonPcieFunc>(answer)) << firstMessage(answer);
}

TEST_F(StandIn, CredentialsThroughTheTool) {
  // Makes a SHA-512 crypt hash with a fixed salt; the password contains a colon, the same
  // character that separates the name and hash in the users file.
  FILE* p = ::popen("openssl passwd -6 -salt orvtest 'se:cret' 2>/dev/null", "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  // At most 255 bytes are read, and the zeroed buffer is not relied on, since the length comes
  // from fread.
  size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  std::string hash(buf, n);
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  // Without a hash there is no users file to test against, so the test skips.
  if (hash.empty()) GTEST_SKIP() << "openssl passwd unavailable";
  std::ofstream(dir_ / "users") << "admin:" << hash << "\n";
  ::setenv("PELK_USERS_FILE", (dir_ / "users").c_str(), 1);
  EXPECT_TRUE(test::runCo(pelkCredAuthenticate(kPelkProductId, "admin", "se:cret", paths())));
  EXPECT_FALSE(test::runCo(pelkCredAuthenticate(kPelkProductId, "admin", "wrong", paths())));
  // An unknown user fails even with the right password.
  EXPECT_FALSE(test::runCo(pelkCredAuthenticate(kPelkProductId, "nobody", "se:cret", paths())));
}

}  // namespace
}  // namespace orv
