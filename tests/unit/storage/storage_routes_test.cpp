// Storage handlers in-process: the REST core, the real system layer, a stand-in PCIe level of the
// same shape as the PCIe family's, and the stand-in native library with the sample inventory.
#include "storage/storage_routes.h"

#include <gtest/gtest.h>

#include "pcie/pcie_routes.h"
#include "support/fake_levels.h"
#include "support/standin_env.h"
#include "system/system_routes.h"

namespace orv {
namespace {

using namespace orv::test;

// Drives the storage REST handlers through RestServer::handle with real request paths. The setup
// uses the system layer, a FakePcieLevel for the PCIe function level, and the native library paths
// from standinPaths inside a StandinEnv. The constructor fixes the setup order: system init, then
// the PCIe level on the system provider, then initStorage on that level's provider, then the
// library paths, and only then handler registration. Several tests swap pelkPaths for files that
// cannot be loaded, to show which answers come before any native call. The last test wires in the
// real PCIe family instead of the fake level.
class StorageHandlers : public testing::Test {
 protected:
  StorageHandlers() : core(gProdRestCfg(), OsProps{}), sys(core), storage(core) {
    // initSystem has to run first, because FakePcieLevel is built from sys.provider().
    runCo(sys.initSystem(core.providerRoot(), kSysId));
    pcie = std::make_unique<FakePcieLevel>(sys.provider());
    // initStorage registers one function builder on the PCIe level, as the funcBuilders checks
    // below confirm.
    runCo(storage.initStorage(pcie->provider));
    storage.pelkPaths = standinPaths();
    // Handlers are registered after pelkPaths is set.
    storage.addRestStorageHandlers();
  }

  HttpResponse get(const std::string& path) {
    auto req = request("GET", path);
    return runCo(core.handle(req));
  }

  // Members are constructed in declaration order, so env exists before the servers below and is
  // destroyed after them.
  StandinEnv env;
  RestServer core;
  RestServerCmptrSys sys;
  RestServerStorage storage;
  std::unique_ptr<FakePcieLevel> pcie;
};

TEST_F(StorageHandlers, FourRoutesWithTheQueryLevel) {
  EXPECT_EQ(storage.storQueryLevel, 4);
  // In registration order.
  const std::string s = "/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {s + "/StorageTargets", "OPTIONS, GET"},
      {s + "/Ports/<portId>/StorageTargets", "OPTIONS, GET"},
      {s + "/Ports/<portId>/StorageTargets/<targId>", "OPTIONS, GET"},
      {s + "/Ports/<portId>/StorageTargets/<targId>/LogicalUnits/<luId>", "OPTIONS, GET"}};
  // entries() lists each route pattern with its allowed methods, in registration order. Only these
  // four appear, since nothing else was registered.
  EXPECT_EQ(core.routeMethods.entries(), expected);
  EXPECT_EQ(pcie->funcBuilders.size(), 1u);
  // Calling initStorage a second time on the same object throws logic_error.
  EXPECT_THROW(runCo(storage.initStorage(pcie->provider)), std::logic_error);
}

TEST_F(StorageHandlers, TargetsOfAFunctionAndOfOnePort) {
  // The sample inventory gives function 0123 two targets in all.
  auto all = get(kSys + "/PcieFunctions/0123/StorageTargets");
  ASSERT_EQ(all.status, 200) << all.body;
  Json j = bodyJson(all);
  EXPECT_EQ(j["Url"], kSys + "/PcieFunctions/0123/StorageTargets");
  ASSERT_EQ(j["Members"].size(), 2u);
  // Member URLs sit under their port, so target 1 appears under Ports/1.
  EXPECT_EQ(j["Members"][1]["Url"], kSys + "/PcieFunctions/0123/Ports/1/StorageTargets/1");

  // Only the port number differs: port 1 sees target 1 only.
  auto port = get(kSys + "/PcieFunctions/0123/Ports/1/StorageTargets");
  ASSERT_EQ(port.status, 200) << port.body;
  Json p = bodyJson(port);
  EXPECT_EQ(p["Url"], kSys + "/PcieFunctions/0123/Ports/1/StorageTargets");
  ASSERT_EQ(p["Members"].size(), 1u);
  EXPECT_EQ(p["Members"][0]["Id"], "1");
  // content-type must be the first header.
  EXPECT_EQ(port.headers.front(),
            (std::pair<std::string, std::string>{"content-type", "application/json"}));
}

TEST_F(StorageHandlers, TargetWithItsLogicalUnits) {
  auto rsp = get(kSys + "/PcieFunctions/0123/Ports/0/StorageTargets/0");
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  Json j = bodyJson(rsp);
  EXPECT_EQ(j["Url"], kSys + "/PcieFunctions/0123/Ports/0/StorageTargets/0");
  ASSERT_TRUE(j.contains("LogicalUnits"));
  // The target record embeds its logical units as a collection with two members.
  EXPECT_EQ(j["LogicalUnits"]["Members"].size(), 2u);
}

TEST_F(StorageHandlers, LogicalUnit) {
  auto rsp = get(kSys + "/PcieFunctions/0123/Ports/0/StorageTargets/0/LogicalUnits/1");
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  Json j = bodyJson(rsp);
  EXPECT_EQ(j["Url"], kSys + "/PcieFunctions/0123/Ports/0/StorageTargets/0/LogicalUnits/1");
  // LuId comes back as a number although the path segment was text, and TargUrl points up to the
  // parent target.
  EXPECT_EQ(j["LuId"], 1);
  EXPECT_EQ(j["TargUrl"], kSys + "/PcieFunctions/0123/Ports/0/StorageTargets/0");
}

TEST_F(StorageHandlers, FailuresAnswerTheLibrarysStatus) {
  struct Case {
    const char* name;
    std::string path;
    std::string message;
    std::string id;
  } cases[] = {
      {"target id not a number (passed as -1)", "/PcieFunctions/0123/Ports/0/StorageTargets/abc",
       "Target -1 not found.", "devNotFound"},
      {"unknown logical unit", "/PcieFunctions/0123/Ports/0/StorageTargets/0/LogicalUnits/9",
       "Logical unit 9 of target 0 not found.", "devNotFound"},
      {"unknown adapter", "/PcieFunctions/7777/StorageTargets", "", "pcieNotFound"},
  };
  for (const auto& c : cases) {
    auto rsp = get(kSys + c.path);
    EXPECT_EQ(rsp.status, 500) << c.name;
    Json j = bodyJson(rsp);
    ASSERT_TRUE(j.contains("Status")) << c.name << rsp.body;
    if (!c.message.empty()) {
      EXPECT_EQ(messages(j), std::vector<std::string>{c.message}) << c.name;
    }
    // The Id is the status id name as a string.
    EXPECT_EQ(j["Status"][0]["Id"], c.id) << c.name;
  }
  // A network adapter has no storage.
  EXPECT_EQ(get(kSys + "/PcieFunctions/0400/StorageTargets").status, 500);
}

TEST_F(StorageHandlers, WrongSystemAnsweredBeforeAnyNativeCall) {
  // These paths cannot be loaded, so any native call would answer with the library failure. The
  // sysNotFound answer below therefore shows that the system check runs first.
  storage.pelkPaths = PelkPaths{"/nonexistent/libpelk.so", "/nonexistent/pelk"};
  for (const std::string path :
       {"/api/v1/Systems/other/PcieFunctions/0123/StorageTargets",
        "/api/v1/Systems/other/PcieFunctions/0123/Ports/0/StorageTargets/0",
        "/api/v1/Systems/other/PcieFunctions/0123/Ports/0/StorageTargets/0/LogicalUnits/0"}) {
    auto rsp = get(path);
    EXPECT_EQ(rsp.status, 500) << path;
    Json j = bodyJson(rsp);
    EXPECT_EQ(messages(j), std::vector<std::string>{"other was not found."}) << path;
    EXPECT_EQ(j["Status"][0]["Id"], "sysNotFound");
  }
  // The v2 path is refused as well.
  EXPECT_EQ(get("/api/v2/Systems/testhost/PcieFunctions/0123/StorageTargets").status, 500);
}

TEST_F(StorageHandlers, FunctionBuilderLinksStorageAdaptersOnly) {
  ASSERT_EQ(pcie->funcBuilders.size(), 1u);
  auto rsrc = RestRsrcPcie::fromParent(
      RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(kSys + "/PcieFunctions/0123")));
  auto storageFunc = std::make_shared<JsonPcieFunc>("0123", kSys + "/PcieFunctions/0123");
  storageFunc->adapterType = JsonPcieAdapType::fchba5;
  storageFunc->discMethod = JsonPcieDiscMethod::tarvikDriver;
  auto nic = std::make_shared<JsonPcieFunc>("0400", kSys + "/PcieFunctions/0400");
  nic->adapterType = JsonPcieAdapType::cna3;
  nic->discMethod = JsonPcieDiscMethod::tarvikDriver;
  // The builder returns an empty optional for both functions, yet it links only the FC adapter
  // discovered through tarvikDriver.
  EXPECT_FALSE(runCo(pcie->funcBuilders[0](storageFunc, rsrc)).has_value());
  EXPECT_FALSE(runCo(pcie->funcBuilders[0](nic, rsrc)).has_value());
  ASSERT_NE(storageFunc->storageTargets, nullptr);
  EXPECT_EQ(storageFunc->storageTargets->url, kSys + "/PcieFunctions/0123/StorageTargets");
  EXPECT_EQ(nic->storageTargets, nullptr);
}

// A native library that cannot be loaded answers 500 with a status record on every route, for
// the level the route names.
TEST_F(StorageHandlers, NativeFailureAnswersAStatusRecord) {
  // Every route, at each level, has to report the load failure on its own.
  storage.pelkPaths = PelkPaths{"/nonexistent/libpelk.so", "/nonexistent/pelk"};
  for (const std::string tail :
       {"/PcieFunctions/0123/StorageTargets", "/PcieFunctions/0123/Ports/0/StorageTargets",
        "/PcieFunctions/0123/Ports/0/StorageTargets/0",
        "/PcieFunctions/0123/Ports/0/StorageTargets/0/LogicalUnits/1"}) {
    auto rsp = get(kSys + tail);
    EXPECT_EQ(rsp.status, 500) << tail;
    EXPECT_EQ(rsp.headers.front(),
              (std::pair<std::string, std::string>{"content-type", "application/json"}))
        << tail;
    auto msgs = messages(bodyJson(rsp));
    ASSERT_EQ(msgs.size(), 1u) << tail << rsp.body;
    // rfind at position 0 tests for a prefix: the message must start with the failure text,
    // whatever detail follows it.
    EXPECT_EQ(msgs[0].rfind("Native adapter library failed: ", 0), 0u) << tail << msgs[0];
  }
}

// With the PCIe family itself: the adapter records it answers link to their storage targets.
TEST(StorageWithPcieFamily, AdapterRecordsLinkTheirTargets) {
  StandinEnv env;
  RestServer core(gProdRestCfg(), OsProps{});
  RestServerCmptrSys sys(core);
  RestServerPcie pcie(core);
  RestServerStorage storage(core);
  // Each family reads the library paths from its own setting, so both are set.
  pcie.discCfg.pelkPaths = standinPaths();
  storage.pelkPaths = standinPaths();
  runCo(sys.initSystem(core.providerRoot(), kSysId));
  // The PCIe family is initialised before storage, because initStorage takes pcie.provider().
  runCo(pcie.initPcie(sys.provider(), sys.systemRsrc(1)));
  runCo(storage.initStorage(pcie.provider()));
  sys.addRestSystemHandlers();
  pcie.addRestPcieDataHandlers();
  storage.addRestStorageHandlers();

  auto get = [&](const std::string& path) {
    auto req = request("GET", path);
    return runCo(core.handle(req));
  };
  auto fc = get(kSys + "/PcieFunctions/0123");
  ASSERT_EQ(fc.status, 200) << fc.body;
  EXPECT_EQ(bodyJson(fc)["StorageTargets"],
            Json({{"Url", kSys + "/PcieFunctions/0123/StorageTargets"}}));
  auto nic = get(kSys + "/PcieFunctions/0400");
  ASSERT_EQ(nic.status, 200) << nic.body;
  // The network adapter record has no StorageTargets key at all, not even a null one.
  EXPECT_FALSE(bodyJson(nic).contains("StorageTargets"));
  // The storage routes come after the PCIe routes and still match.
  auto targets = get(kSys + "/PcieFunctions/0123/Ports/0/StorageTargets");
  EXPECT_EQ(targets.status, 200) << targets.body;
  // Port 0 of function 0123 holds a single target.
  EXPECT_EQ(bodyJson(targets)["Members"].size(), 1u);
}

}  // namespace
}  // namespace orv
