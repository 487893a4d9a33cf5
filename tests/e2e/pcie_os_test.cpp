// The PCIe routes of the real orvanesd with the interface scan on (ORVANES_DISC_METHOD=3): a
// fixture host tree (ORVANES_HOST_ROOT) with one Mellanox and one Broadcom adapter, fake system
// and vendor tools first on PATH, bnxtnvm in the tools folder beside the executable, and the
// stand-in native library for the native functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "e2e/orvanesd_process.h"
#include "support/host_tree.h"

namespace orv::e2e {
namespace {

using Json = nlohmann::ordered_json;
using test::HostTree;

const std::string kMlxId = "0c42a1000001";
const std::string kBrcmId = "000af7000002";
constexpr const char* kMlxBus = "0000:3b:00.0";

class PcieOs : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.makeP12(svc.p12Password);
    // A fixed salt gives the same hash on every run, and a failing openssl ends SetUp by exception
    // before the service starts.
    if (runTool({"openssl", "passwd", "-6", "-salt", "e2esalt0", password}, svc.dir / "hash",
                svc.dir / "hash.err") != 0)
      throw std::runtime_error("openssl passwd failed");
    std::string hash = readFile(svc.dir / "hash");
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    // writeFile truncates, so admin is the only login in the users file the service checks
    // passwords against.
    writeFile(svc.env["PELK_USERS_FILE"], "admin:" + hash + "\n");

    HostTree::Pci mlx{0x15b3, 0x1017, 0x1f3a, 0x0202, kMlxBus};
    tree.addIface({"ens1f0", "0c:42:a1:00:00:01", "up", "100000", mlx, {{"rx_bytes", "1234"}}});
    tree.ethtoolBasics("ens1f0", "mlx5_core", kMlxBus, "0c:42:a1:00:00:01");
    // Canned answers are matched on the tool's arguments, so they carry kMlxBus; changing the bus
    // address means changing each of these keys.
    tree.answer("mlxvpd", {"-d", kMlxBus}, "SN Serial Number MT0001\n");
    tree.answer("mget_temp", {"-d", kMlxBus}, "44\n");
    tree.answer("flint", {"-d", kMlxBus, "query"}, "FW Version: 16.35\n");
    tree.answer("ethtool", {"-m", "ens1f0"}, "Vendor name : Mellanox\nVendor SN : MT77\n");
    // Output that is not JSON makes the connector report MgtStatus "N/A", which
    // ScannedFunctionAndItsElements expects.
    tree.answer("mlxlink", {"-m", "-json", "-d", kMlxBus}, "not json");
    tree.answer("ethtool", {"-k", "ens1f0"}, "generic-receive-offload: on\n");

    HostTree::Pci brcm{0x14e4, 0x16d7, 0x1f3a, 0x0301, "0000:5e:00.1"};
    brcm.infiniband = true;
    // A speed of "-1" on a down link is why its port record carries no LinkSpeed.
    tree.addIface({"ens2f1", "00:0a:f7:00:00:02", "down", "-1", brcm, {}});
    tree.ethtoolBasics("ens2f1", "bnxt_en", "0000:5e:00.1", "00:0a:f7:00:00:02");
    // CollectionListsNativeThenScannedFunctions expects only the two adapters above as scanned
    // members, so these two interfaces must stay out of the scanned part of the listing.
    tree.addIface({"lo", "00:00:00:00:00:00", "unknown", "", std::nullopt, {}});
    tree.addIface({"eno1",
                   "00:1b:21:00:00:03",
                   "up",
                   "1000",
                   HostTree::Pci{0x8086, 0x1533, 0x8086, 0, "0000:00:1f.6"},
                   {}});
    tree.ethtoolBasics("eno1", "igb", "0000:00:1f.6", "00:1b:21:00:00:03");

    // bnxtnvm of the tools folder: keeps a copy of an image it installs; while the file "hold"
    // exists, an install says so in "installing" and waits (at most 20 s) for it to go.
    const std::string hold = (tree.dir / "hold").string();
    // The install loop polls 200 times at 0.1 s. Any subcommand other than device_info,
    // device_temperature, install or setoption exits 1.
    tree.customTool("bnxtnvm",
                    "for a in \"$@\"; do case \"$a\" in *tarvik_flash_*) cp \"$a\" '" +
                        (tree.dir / "seen-image").string() +
                        "';; esac; done\n"
                        "case \"$*\" in *install*) if [ -e '" + hold + "' ]; then touch '" +
                        (tree.dir / "installing").string() + "'; i=0; while [ -e '" + hold +
                        "' ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; fi;; esac\n"
                        "case \"$*\" in\n"
                        "  *device_info*) echo 'Firmware version: 224.0.1'; exit 0;;\n"
                        "  *device_temperature*) echo 'Device Temperature: 50 C'; exit 0;;\n"
                        "  *install*|*setoption*) exit 0;;\n"
                        "esac\nexit 1");
    // This flint succeeds for query and exits 7 on burn, which the upload test expects back as
    // "Update tool returned error code 7.".
    tree.customTool("flint", "case \"$*\" in *query) exit 0;; *burn) exit 7;; esac\nexit 1");
    // The symlink puts bnxtnvm in svc.bin, the folder beside the executable, while the script
    // itself stays in the tree.
    fs::create_symlink(tree.bin / "bnxtnvm", svc.bin / "bnxtnvm");

    // tree.bin goes ahead of the fake bin of ServiceProcess, so these tools shadow any of the same
    // name there and on the system.
    svc.env["PATH"] = tree.bin.string() + ":" + svc.env["PATH"];
    svc.env["ORVANES_HOST_ROOT"] = tree.root.string();
    svc.env["ORVANES_DISC_METHOD"] = "3";
    svc.start();
    // Both logs are printed, because a service that fails to start usually explains why in one of
    // them.
    ASSERT_TRUE(svc.waitListening()) << "stdout:\n" << svc.out() << "\nstderr:\n" << svc.err();
    // The host name is part of every PcieFunctions URL built by path(). Leaving the last byte
    // untouched keeps the string terminated.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    host = name;
    signIn();
    // Clearing here drops the tool calls made during start-up and sign-in, so tests count only
    // calls of their own.
    tree.clearCalls();
  }

  // A registered client's bearer token for every request: one password check for the whole
  // test instead of one per request (each runs the adapter tool).
  void signIn() {
    // Sign-in takes two steps: register a public client, then trade its id and secret plus the
    // admin password for a token.
    auto reg = svc.curl("/api/v1/RegisterClient",
                        {"-X", "POST", "-H", "content-type: application/json", "--data-raw",
                         R"({"ClientType":"public","ProductId":"orvanes","ProductName":"Orvane Storage"})"});
    ASSERT_EQ(reg.status, 200) << reg.body;
    const Json client = Json::parse(reg.body);
    // Converting to std::string throws if either field is missing or not a string.
    const std::string id = client["ClientId"], secret = client["ClientSecret"];
    auto tok = svc.curl("/api/v1/AuthGrant",
                        {"-X", "POST", "-H", "content-type: application/x-www-form-urlencoded",
                         "--data-raw",
                         "client_id=" + id + "&client_secret=" + secret +
                             "&scope=global&grant_type=password&username=admin&password=" + password});
    ASSERT_EQ(tok.status, 200) << tok.body;
    // Both headers go with every request; the client id accompanies the bearer token.
    auth = {"-H", "authorization: Bearer " + Json::parse(tok.body)["access_token"].get<std::string>(),
            "-H", "tarvik-client-id: " + id};
  }
  std::vector<std::string> withAuth(std::vector<std::string> args) const {
    // Auth headers come first, ahead of the caller's arguments.
    args.insert(args.begin(), auth.begin(), auth.end());
    return args;
  }

  std::string path(const std::string& tail) const {
    return "/api/v1/Systems/" + host + "/PcieFunctions" + tail;
  }
  HttpReply get(const std::string& tail) {
    // --path-as-is stops curl from normalising paths, so ids such as "../x" reach the service as
    // written.
    return svc.curl(path(tail), withAuth({"--path-as-is"}));
  }
  HttpReply post(const std::string& tail, const Json& body) {
    return svc.curl(path(tail), withAuth({"--path-as-is", "-X", "POST", "-H",
                                          "Content-Type: application/json", "--data-binary",
                                          body.dump()}));
  }
  // The func.json and image.pkg files are overwritten on each call. -F sends a multipart POST with
  // the JSON part typed application/json, and recordAnswer records it as POST.
  HttpReply flash(const std::string& tail, const Json& func, const std::string& image) {
    writeFile(svc.dir / "func.json", func.dump());
    writeFile(svc.dir / "image.pkg", image);
    return svc.curl(path(tail),
                    withAuth({"--path-as-is", "-F",
                              "JsonData=@" + (svc.dir / "func.json").string() +
                                  ";type=application/json",
                              "-F", "FileData=@" + (svc.dir / "image.pkg").string()}));
  }

  static std::vector<std::string> messages(const std::string& body) {
    std::vector<std::string> out;
    // Parsing without exceptions yields a discarded value for bad JSON, so a non-JSON body gives
    // an empty list rather than a crash.
    Json j = Json::parse(body, nullptr, false);
    if (j.is_object() && j.contains("Status"))
      for (const auto& s : j["Status"]) out.push_back(s.value("Message", ""));
    return out;
  }
  // Calls of the tools that change an adapter.
  size_t actionCalls() const {
    size_t n = 0;
    // bnxtnvm reads (device_info, device_temperature) and flint queries do not count; every other
    // bnxtnvm or flint call does.
    for (const auto& c : tree.calls())
      if (c.rfind("bnxtnvm", 0) == 0 && c.find("device_") == std::string::npos)
        ++n;
      else if (c.rfind("flint", 0) == 0 && c.find(" query") == std::string::npos)
        ++n;
    return n;
  }
  size_t tmpFiles() const {
    size_t n = 0;
    // Every entry of the service's tmp folder counts; the upload tests expect none left after a
    // request ends.
    for (auto it = fs::directory_iterator(svc.dir / "tmp"); it != fs::directory_iterator(); ++it)
      ++n;
    return n;
  }
  // The scanned function as the service reads it, for posting back.
  Json scanned(const std::string& id) {
    auto r = get("/" + id);
    // EXPECT rather than ASSERT, so a failed read still returns the parsed (possibly discarded)
    // body to the caller.
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body, nullptr, false);
  }

  // The same password is hashed in SetUp, sent in signIn and used as basic credentials by the
  // flasher thread.
  std::string password = "e2e-pcieos-pw";
  std::string host;
  std::vector<std::string> auth;  // curl's arguments of the bearer token
  // The tree outlives the service that reads it.
  HostTree tree{fs::path(ORVANES_TEST_BIN_DIR) / "e2e-tmp"};
  ServiceProcess svc;
};

TEST_F(PcieOs, CollectionListsNativeThenScannedFunctions) {
  auto r = get("");
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = Json::parse(r.body);
  std::vector<std::string> methods, urls;
  for (const auto& m : j["Members"]) {
    methods.push_back(m.value("DiscMethod", ""));
    urls.push_back(m.value("Url", ""));
  }
  ASSERT_GE(methods.size(), 3u);
  // Native functions first, then the two scanned adapters in listing order of the directory.
  const size_t native = methods.size() - 2;
  for (size_t i = 0; i < native; ++i) EXPECT_NE(methods[i], "sysfs") << urls[i];
  // A set, because the order of the two scanned members follows the directory listing and is not
  // fixed.
  std::set<std::string> scannedUrls{urls[native], urls[native + 1]};
  EXPECT_EQ(scannedUrls, (std::set<std::string>{path("/" + kMlxId), path("/" + kBrcmId)}));
  for (size_t i = native; i < methods.size(); ++i) {
    EXPECT_EQ(methods[i], "sysfs");
    const auto& m = j["Members"][i];
    EXPECT_EQ(m["Ports"].size(), 1u);
    EXPECT_EQ(m["Phys"][0]["Url"], m["Url"].get<std::string>() + "/Phys/0");
    EXPECT_TRUE(m["Phys"][0].contains("NetStats"));
  }
}

TEST_F(PcieOs, ScannedFunctionAndItsElements) {
  Json f = scanned(kMlxId);
  EXPECT_EQ(f["InterfaceName"], "ens1f0");
  EXPECT_EQ(f["OsDevName"], "/sys/class/net/ens1f0");
  EXPECT_EQ(f["SerialNumber"], "MT0001");
  EXPECT_EQ(f["MfrDeviceId"], kMlxBus);
  EXPECT_EQ(f["FlashMgt"]["Url"], path("/" + kMlxId + "/FlashManagement"));
  EXPECT_EQ(f["TempSensors"][0]["Temperature"], 44);

  auto port = get("/" + kMlxId + "/Ports/0");
  ASSERT_EQ(port.status, 200) << port.body;
  Json p = Json::parse(port.body);
  EXPECT_EQ(p["LinkRate"], "100 Gb/s");
  EXPECT_EQ(p["LinkSpeed"], "100000");
  EXPECT_EQ(p["PortState"], "Link Up");

  auto phy = get("/" + kMlxId + "/Phys/0");
  ASSERT_EQ(phy.status, 200) << phy.body;
  EXPECT_EQ(Json::parse(phy.body)["NetStats"]["RxCounters"]["GoodBytes"], "1234");

  auto conn = get("/" + kMlxId + "/Connectors/0");
  ASSERT_EQ(conn.status, 200) << conn.body;
  Json c = Json::parse(conn.body);
  EXPECT_EQ(c["Name"], "1");
  EXPECT_EQ(c["SerialNumber"], "MT77");
  EXPECT_EQ(c["MgtStatus"], "N/A");  // mlxlink printed no JSON

  auto down = get("/" + kBrcmId + "/Ports/0");
  ASSERT_EQ(down.status, 200) << down.body;
  Json d = Json::parse(down.body);
  EXPECT_EQ(d["PortState"], "Link Down");
  EXPECT_FALSE(d.contains("LinkSpeed"));

  auto p1 = get("/" + kMlxId + "/Ports/1");
  EXPECT_EQ(p1.status, 500);
  EXPECT_EQ(messages(p1.body), std::vector<std::string>{"Port 1 not found."});
}

TEST_F(PcieOs, RoceChangeReachesBnxtnvm) {
  Json f = scanned(kBrcmId);
  ASSERT_TRUE(f.contains("Parameters")) << f.dump();
  ASSERT_EQ(f["Parameters"][0]["Key"], "adapter-roce");
  // Declared as a snapshot, so the POST below must change SavedVal without a new scan.
  EXPECT_EQ(f["Parameters"][0]["Stores"][0]["SavedVal"], true);  // snapshot at start-up
  tree.clearCalls();
  f["Parameters"][0]["Stores"][0]["NewVal"] = false;
  auto r = post("/" + kBrcmId, f);
  ASSERT_EQ(r.status, 200) << r.body;
  // With NewVal false, the option is written as "1#0"; exactly one action call shows nothing else
  // changed the adapter.
  EXPECT_EQ(tree.countCalls("bnxtnvm -dev=ens2f1 setoption=support_rdma:1#0"), 1u);
  EXPECT_EQ(actionCalls(), 1u);
  // The answer is the function read after the change: the saved value is now false.
  Json a = Json::parse(r.body);
  EXPECT_EQ(a["Parameters"][0]["Stores"][0]["SavedVal"], false);
  // CurrVal stays true after the post while SavedVal turns false.
  EXPECT_EQ(a["Parameters"][0]["CurrVal"], true);
}

TEST_F(PcieOs, LocateBeaconOfASysfsFunction) {
  Json f = scanned(kBrcmId);
  f["LocateBeacon"] = {{"Url", path("/" + kBrcmId + "/LocateBeacon")},
                       {"Commands", {"start", "stop"}},
                       {"Command", "start"}};
  tree.clearCalls();
  auto r = post("/" + kBrcmId + "/LocateBeacon", f);
  EXPECT_EQ(r.status, 500);
  // The request is refused before any tool runs, as actionCalls confirms.
  EXPECT_EQ(messages(r.body), std::vector<std::string>{"Unsupported adapter type."});
  EXPECT_EQ(actionCalls(), 0u);
}

TEST_F(PcieOs, FirmwareUploadReachesTheToolAndLeavesNoFile) {
  Json f = scanned(kBrcmId);
  f["FlashMgt"]["Command"] = "upload";
  tree.clearCalls();
  // Control bytes in the image check that the upload reaches the tool byte for byte through
  // seen-image.
  const std::string image = "BRCM-IMAGE-\x01\x02\x03";
  auto r = flash("/" + kBrcmId + "/FlashManagement", f, image);
  ASSERT_EQ(r.status, 200) << r.body;
  auto msgs = messages(r.body);
  EXPECT_NE(
      std::find(msgs.begin(), msgs.end(), "A reboot is required for the update to take effect."),
      msgs.end())
      << r.body;
  // The tool gets the upload's path in the service's tmp folder, whose file name starts with
  // tarvik_flash_.
  ASSERT_EQ(tree.countCalls("bnxtnvm -dev=ens2f1 install " + (svc.dir / "tmp").string() +
                            "/tarvik_flash_"),
            1u)
      << ::testing::PrintToString(tree.calls());
  EXPECT_EQ(readFile(tree.dir / "seen-image"), image);
  EXPECT_EQ(tmpFiles(), 0u);

  // Mellanox: flint burns the image for the scanned device; its error comes back.
  Json m = scanned(kMlxId);
  m["FlashMgt"]["Command"] = "upload";
  tree.clearCalls();
  auto e = flash("/" + kMlxId + "/FlashManagement", m, "MLX");
  EXPECT_EQ(e.status, 500) << e.body;
  EXPECT_EQ(messages(e.body),
            (std::vector<std::string>{
                "Update tool returned error code 7.",
                "Did you select the correct firmware file for your adapter?",
                "Updates can fail if a reboot from a previous update is pending."}));
  // flint is given the scanned device's bus address and the image.
  EXPECT_EQ(tree.countCalls(std::string("flint -d ") + kMlxBus + " --yes --image "), 1u);
  EXPECT_EQ(tmpFiles(), 0u);
}

// A firmware write takes minutes: other clients are served while it runs.
TEST_F(PcieOs, OthersAreServedWhileAFirmwareWriteRuns) {
  Json f = scanned(kBrcmId);
  f["FlashMgt"]["Command"] = "upload";
  writeFile(svc.dir / "func-held.json", f.dump());
  writeFile(svc.dir / "image-held.pkg", "BRCM-IMAGE");
  writeFile(tree.dir / "hold", "");
  std::atomic<bool> flashDone{false};
  int flashExit = -1;
  // A separate curl with basic credentials (-u) keeps this request independent of svc.curl's
  // shared header and body files; -w writes only the status code to held.out.
  std::thread flasher([&] {
    flashExit = runTool(
        {"curl", "-sS", "-k", "--max-time", "30", "-o", (svc.dir / "held.body").string(), "-w",
         "%{http_code}", svc.url(path("/" + kBrcmId + "/FlashManagement")), "-u",
         "admin:" + password, "-F",
         "JsonData=@" + (svc.dir / "func-held.json").string() + ";type=application/json", "-F",
         "FileData=@" + (svc.dir / "image-held.pkg").string()},
        svc.dir / "held.out", svc.dir / "held.err");
    flashDone = true;
  });
  // Waits at most 200 × 50 ms = 10 s for the script's "installing" marker, or stops early if the
  // upload already ended.
  for (int i = 0; i < 200 && !fs::exists(tree.dir / "installing") && !flashDone; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool installing = fs::exists(tree.dir / "installing");
  auto root = svc.curl("/api/v1");
  // Read right after the root answer: still false means the root was served while bnxtnvm was
  // held.
  const bool writingMeanwhile = !flashDone;
  // Removing hold releases the script; it must come before join, or the thread would wait out the
  // script's 20 s limit.
  fs::remove(tree.dir / "hold");
  flasher.join();

  EXPECT_TRUE(installing) << "the tool never ran";
  EXPECT_EQ(root.status, 200);
  EXPECT_TRUE(writingMeanwhile) << "the root record waited for the firmware write";
  EXPECT_EQ(flashExit, 0) << readFile(svc.dir / "held.err");
  EXPECT_EQ(readFile(svc.dir / "held.out"), "200") << readFile(svc.dir / "held.body");
  EXPECT_EQ(readFile(tree.dir / "seen-image"), "BRCM-IMAGE");
  EXPECT_EQ(tmpFiles(), 0u);
}

TEST_F(PcieOs, BadIdsAndNamesRunNothing) {
  Json f = scanned(kBrcmId);
  f["FlashMgt"]["Command"] = "upload";
  f["Parameters"][0]["Stores"][0]["NewVal"] = false;
  tree.clearCalls();
  // Bad ids cover a shell separator, a leading dash, a parent step, an encoded NUL and a 4096-byte
  // name.
  const std::vector<std::string> bad = {"eth0;id", "-x", "../x", "%00", std::string(4096, 'a')};
  for (const auto& id : bad) {
    // All three requests are sent for each id before their replies are checked.
    for (const auto& r : {post("/" + id, f), post("/" + id + "/LocateBeacon", f),
                          flash("/" + id + "/FlashManagement", f, "IMG")}) {
      EXPECT_NE(r.status, 200) << id.substr(0, 16) << r.body.substr(0, 200);
      // Status 0 means curl received no HTTP answer at all.
      EXPECT_NE(r.status, 0) << id.substr(0, 16);
    }
  }
  // A scanned id with a posted interface name that is not its own.
  for (const auto& name : bad) {
    Json g = f;
    // The posted interface name is changed while the id stays that of the Broadcom function.
    g["InterfaceName"] = name;
    auto s = post("/" + kBrcmId, g);
    EXPECT_EQ(s.status, 500);
    EXPECT_EQ(messages(s.body), std::vector<std::string>{"No interface specified."});
    auto u = flash("/" + kBrcmId + "/FlashManagement", g, "IMG");
    EXPECT_EQ(u.status, 500);
    EXPECT_EQ(messages(u.body), std::vector<std::string>{"No interface specified."});
  }
  // No change tool ran and no upload file was left behind for any bad id or name.
  EXPECT_EQ(actionCalls(), 0u) << ::testing::PrintToString(tree.calls());
  EXPECT_EQ(tmpFiles(), 0u);
  // The answer for an id that matches no scanned function.
  auto nf = post("/eth0;id", f);
  EXPECT_EQ(nf.status, 500);
  // The message repeats the requested id as given.
  EXPECT_EQ(messages(nf.body), std::vector<std::string>{"Adapter eth0;id was not found."});
}

}  // namespace
}  // namespace orv::e2e
