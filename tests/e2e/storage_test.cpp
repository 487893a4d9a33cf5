// Storage targets, logical units, multipath directors and path sets over HTTPS from the real
// orvanesd with the stand-in library and its sample inventory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

using Json = nlohmann::ordered_json;

class StorageE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.makeP12(svc.p12Password);
    // The native library and tool as an installation places them, beside the executable.
    for (const char* f : {"libpelk.so", "pelk"}) {
      std::error_code ec;
      if (!fs::exists(svc.bin / f)) fs::copy_file(fs::path(ORVANES_STAGE_DIR) / f, svc.bin / f, ec);
    }
    // One user of the stand-in's credential check.
    fs::path hash = svc.dir / "hash.out";
    ASSERT_EQ(runTool({"openssl", "passwd", "-6", "-salt", "e2estorsalt", password}, hash, svc.dir / "hash.err"), 0);
    std::string h = readFile(hash);
    while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
    writeFile(svc.env["PELK_USERS_FILE"], user + ":" + h + "\n");
    svc.start();
    ASSERT_TRUE(svc.waitListening()) << "stdout:\n" << svc.out() << "\nstderr:\n" << svc.err();
  }

  HttpReply get(const std::string& path) { return svc.curl(path, {"-u", user + ":" + password}); }
  HttpReply post(const std::string& path, const std::string& body) {
    return svc.curl(path, {"-u", user + ":" + password, "-X", "POST", "-H", "Content-Type: application/json",
                           "--data-binary", body});
  }
  static Json json(const HttpReply& r) {
    Json j = Json::parse(r.body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.body;
    return j;
  }
  // The record at `path` with `member`'s command set.
  std::string withCommand(const std::string& path, const std::string& member, const std::string& cmd) {
    Json j = json(get(path));
    j[member]["Command"] = cmd;
    return j.dump();
  }

  ServiceProcess svc;
  const std::string user = "e2estor";
  const std::string password = "e2e-stor-" + std::to_string(::getpid());
  const std::string sys = "/api/v1/Systems/" + hostName();
};

TEST_F(StorageE2e, TargetsOfAFunctionOfAPortAndOneUnit) {
  auto all = get(sys + "/PcieFunctions/0123/StorageTargets");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(json(all)["Members"].size(), 2u);
  EXPECT_TRUE(all.header("access-control-allow-methods").has_value());

  auto port = get(sys + "/PcieFunctions/0123/Ports/1/StorageTargets");
  ASSERT_EQ(port.status, 200) << port.body;
  EXPECT_EQ(json(port)["Members"].size(), 1u);

  auto targ = get(sys + "/PcieFunctions/0123/Ports/0/StorageTargets/0");
  ASSERT_EQ(targ.status, 200) << targ.body;
  EXPECT_EQ(json(targ)["Url"], sys + "/PcieFunctions/0123/Ports/0/StorageTargets/0");

  auto lu = get(sys + "/PcieFunctions/0123/Ports/0/StorageTargets/0/LogicalUnits/1");
  ASSERT_EQ(lu.status, 200) << lu.body;
  EXPECT_EQ(json(lu)["LuId"], 1);

  auto bad = get(sys + "/PcieFunctions/0123/Ports/0/StorageTargets/abc");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(json(bad)["Status"][0]["Id"], "devNotFound");
}

TEST_F(StorageE2e, AdapterRecordLinksItsTargets) {
  auto fc = get(sys + "/PcieFunctions/0123");
  ASSERT_EQ(fc.status, 200) << fc.body;
  EXPECT_EQ(json(fc)["StorageTargets"], Json({{"Url", sys + "/PcieFunctions/0123/StorageTargets"}}));
  auto nic = get(sys + "/PcieFunctions/0400");
  ASSERT_EQ(nic.status, 200) << nic.body;
  EXPECT_FALSE(json(nic).contains("StorageTargets"));
}

TEST_F(StorageE2e, WrongSystemIsNotFound) {
  auto r = get("/api/v1/Systems/no-such-host/PcieFunctions/0123/Ports/0/StorageTargets/0");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json(r)["Status"][0]["Id"], "sysNotFound");
}

TEST_F(StorageE2e, DirectorsPathSetsAndActions) {
  auto dirs = get(sys + "/MpDirectors");
  ASSERT_EQ(dirs.status, 200) << dirs.body;
  Json d = json(dirs);
  EXPECT_EQ(d["Urls"].size(), 2u);
  ASSERT_EQ(d["Members"].size(), 2u);
  EXPECT_TRUE(d["Members"][0].contains("ModelName"));

  const std::string mpd0 = sys + "/MpDirectors/0";
  auto ps = get(mpd0 + "/PathSets/1");
  ASSERT_EQ(ps.status, 200) << ps.body;
  EXPECT_EQ(json(ps)["DiagIssues"][0]["Message"], "Target ID 0, LUN 1 status is Degraded.");

  auto stop = post(mpd0 + "/Rescan", withCommand(mpd0, "Rescan", "stop"));
  EXPECT_EQ(stop.status, 500);
  EXPECT_EQ(json(stop)["Status"][0]["Message"], "Unsupported rescan command.");
  EXPECT_EQ(post(mpd0 + "/Rescan", "not json").status, 500);

  auto del = post(mpd0 + "/PathSets/1/Configuration", withCommand(mpd0 + "/PathSets/1", "Configuration", "delete"));
  EXPECT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(get(mpd0 + "/PathSets/1").status, 500);
  EXPECT_EQ(post(mpd0 + "/Rescan", withCommand(mpd0, "Rescan", "start")).status, 200);
  EXPECT_EQ(get(mpd0 + "/PathSets/1").status, 200);
}

TEST_F(StorageE2e, SystemRecordDirectorsFollowTheQuery) {
  auto plain = get(sys);
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_TRUE(json(plain).contains("MpDirectors"));
  EXPECT_FALSE(json(get(sys + "?collection=adap")).contains("MpDirectors"));
  EXPECT_TRUE(json(get(sys + "?collection=mpd")).contains("MpDirectors"));
}

}  // namespace
}  // namespace orv::e2e
