// The PCIe routes of the real orvanesd over HTTPS, with the stand-in native library and tool
// and the sample inventory beside the executable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

using Json = nlohmann::ordered_json;

// The collection route with a {host} placeholder; path() puts this machine's hostname in its
// place, so every expected Url matches what the service reports for the host it runs on.
const std::string kP = "/api/v1/Systems/{host}/PcieFunctions";

class Pcie : public ::testing::Test {
 protected:
  void SetUp() override {
    // The certificate bundle is made before start(), so the service has a certificate to serve
    // HTTPS with from its first connection.
    svc.makeP12(svc.p12Password);
    // The native library and tool as an installation places them, beside the executable.
    for (const char* f : {"libpelk.so", "pelk"}) {
      fs::path src = fs::path(ORVANES_STAGE_DIR) / f;
      std::error_code ec;
      // A failed copy is recorded in ec and not thrown, and a file already beside the executable
      // is left as it is.
      if (!fs::exists(svc.bin / f)) fs::copy_file(src, svc.bin / f, ec);
    }
    // One user for Basic credentials.
    if (runTool({"openssl", "passwd", "-6", "-salt", "e2esalt0", password}, svc.dir / "hash",
                svc.dir / "hash.err") != 0)
      throw std::runtime_error("openssl passwd failed");
    // openssl passwd ends its output with a newline, which is stripped so the users file line is
    // exactly admin:<hash>.
    std::string hash = readFile(svc.dir / "hash");
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    // Written before start(), so the admin credentials exist by the time the first request
    // arrives.
    writeFile(svc.env["PELK_USERS_FILE"], "admin:" + hash + "\n");
    svc.start();
    // On failure the service's stdout and stderr are printed to show why it did not listen.
    ASSERT_TRUE(svc.waitListening()) << "stdout:\n" << svc.out() << "\nstderr:\n" << svc.err();
    // Zero-filled and passed one byte short, so the name stays NUL-terminated even if gethostname
    // truncates it.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    host = name;
  }

  std::string path(const std::string& tail) const {
    std::string p = kP;
    // Replaces the six characters of "{host}"; for host "node1" and tail "/0123" the result is
    // /api/v1/Systems/node1/PcieFunctions/0123.
    p.replace(p.find("{host}"), 6, host);
    return p + tail;
  }

  // Each request carries the fixture's single admin user as Basic credentials.
  HttpReply get(const std::string& tail) {
    return svc.curl(path(tail), {"-u", "admin:" + password});
  }
  HttpReply post(const std::string& tail, const std::string& body) {
    return svc.curl(path(tail), {"-u", "admin:" + password, "-X", "POST", "-H",
                                 "Content-Type: application/json", "--data-binary", body});
  }

  // Collects the Message of each Status entry; a body that is not JSON parses to a discarded value
  // without throwing and, like one without Status, yields an empty list.
  static std::vector<std::string> messages(const std::string& body) {
    std::vector<std::string> out;
    Json j = Json::parse(body, nullptr, false);
    if (j.is_object() && j.contains("Status"))
      for (const auto& s : j["Status"]) out.push_back(s.value("Message", ""));
    return out;
  }

  std::string password = "e2e-pcie-pw";
  std::string host;
  ServiceProcess svc;
};

TEST_F(Pcie, CollectionAndElements) {
  auto all = get("");
  ASSERT_EQ(all.status, 200) << all.body;
  Json j = Json::parse(all.body);
  EXPECT_EQ(j["Url"], path(""));
  ASSERT_EQ(j["Members"].size(), 4u);
  EXPECT_EQ(j["Members"][0]["Ports"].size(), 2u);
  EXPECT_EQ(j["Members"][0]["DiagIssues"][0]["Key"], "pciWidth");

  // One adapter, one of its ports, one phy and one connector; each must answer with its own path
  // as Url.
  for (std::string tail : {"/0123", "/0123/Ports/1", "/0200/Phys/2", "/0200/Connectors/0"}) {
    auto r = get(tail);
    EXPECT_EQ(r.status, 200) << tail << r.body;
    EXPECT_EQ(Json::parse(r.body, nullptr, false).value("Url", ""), path(tail));
  }
}

TEST_F(Pcie, ErrorsOfThePath) {
  auto missing = get("/99");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(messages(missing.body), std::vector<std::string>{"Adapter 99 not found."});
  auto bad = get("/0123/Ports/x");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(messages(bad.body), std::vector<std::string>{"Port x is unsupported."});
  // A path that ends at the Ports collection is not a route at all: 404 with a plain-text body,
  // not a Status list.
  auto ports = get("/0123/Ports");
  EXPECT_EQ(ports.status, 404);
  EXPECT_EQ(ports.body, "Route not found");
}

TEST_F(Pcie, PhyResetAndShimCheck) {
  auto start = post(
      "/0123/Phys/0/ResetStats",
      R"({"Url": "x", "ResetStats": {"Url": "y", "Commands": ["reset"], "Command": "start"}})");
  EXPECT_EQ(start.status, 500);
  EXPECT_EQ(messages(start.body), std::vector<std::string>{"Invalid command specified."});
  auto reset = post(
      "/0123/Phys/0/ResetStats",
      R"({"Url": "x", "ResetStats": {"Url": "y", "Commands": ["reset"], "Command": "reset"}})");
  // Only "reset" is accepted; the reply's Url is the phy's path, not that of its ResetStats
  // action.
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(Json::parse(reset.body)["Url"], path("/0123/Phys/0"));

  // A sysfs discovery method on the adapter is refused with a not-found message, and a
  // FlashManagement post without its command block is refused as invalid input.
  auto shim = post("/0123", R"({"Url": "x", "DiscMethod": "sysfs"})");
  EXPECT_EQ(shim.status, 500);
  EXPECT_EQ(messages(shim.body), std::vector<std::string>{"Adapter 0123 was not found."});
  auto flash = post("/0123/FlashManagement", R"({"Url": "x"})");
  EXPECT_EQ(flash.status, 500);
  EXPECT_EQ(messages(flash.body), std::vector<std::string>{"Invalid input data."});
}

TEST_F(Pcie, SystemRecordListsFunctions) {
  const std::string sys = "/api/v1/Systems/" + host;
  auto adap = svc.curl(sys + "?collection=adap", {"-u", "admin:" + password});
  ASSERT_EQ(adap.status, 200) << adap.body;
  Json j = Json::parse(adap.body);
  // The adap collection embeds the function collection with the same Url and four members; the mpd
  // collection leaves it out.
  EXPECT_EQ(j["PcieFunctions"]["Url"], path(""));
  EXPECT_EQ(j["PcieFunctions"]["Members"].size(), 4u);
  auto mpd = svc.curl(sys + "?collection=mpd", {"-u", "admin:" + password});
  ASSERT_EQ(mpd.status, 200) << mpd.body;
  EXPECT_FALSE(Json::parse(mpd.body).contains("PcieFunctions"));
}

}  // namespace
}  // namespace orv::e2e
