// A port's MTU changed for real: orvanesd runs inside a private network namespace holding a veth
// interface named like the sample adapter's network port (ens4f0), a client posts the port's new
// MTU over HTTPS, and the kernel's view of the interface (real ip) shows it. The host tree under
// ORVANES_HOST_ROOT is a RHEL-like fixture, so the interface configuration file and the
// NetworkManager dispatcher script are written there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

using Json = nlohmann::ordered_json;

int ipRun(const std::vector<std::string>& args, const fs::path& scratch) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runTool(argv, scratch / "ip.out", scratch / "ip.err");
}

class PortNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ns = "orvtune-" + std::to_string(::getpid());
    if (ipRun({"netns", "add", ns}, svc.dir) != 0)
      GTEST_SKIP() << "ip netns add failed: " << readFile(svc.dir / "ip.err");
    nsAdded = true;
    ASSERT_EQ(ipRun({"-n", ns, "link", "set", "lo", "up"}, svc.dir), 0);
    ASSERT_EQ(ipRun({"-n", ns, "link", "add", "ens4f0", "type", "veth", "peer", "name", "ens4f0p"},
                    svc.dir),
              0)
        << readFile(svc.dir / "ip.err");
    ASSERT_EQ(ipRun({"-n", ns, "link", "set", "ens4f0", "up"}, svc.dir), 0);

    // The host tree: a RHEL-like fixture whose sysfs lists the interface.
    root = svc.dir / "root";
    fs::copy(fs::path(ORVANES_FIXTURES_DIR) / "tuning/hosts/rhel", root,
             fs::copy_options::recursive);
    svc.env["ORVANES_HOST_ROOT"] = root.string();
    svc.env["PATH"] += ":/usr/sbin:/sbin";

    svc.makeP12(svc.p12Password);
    if (runTool({"openssl", "passwd", "-6", "-salt", "e2esalt0", password}, svc.dir / "hash",
                svc.dir / "hash.err") != 0)
      throw std::runtime_error("openssl passwd failed");
    std::string hash = readFile(svc.dir / "hash");
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    writeFile(svc.env["PELK_USERS_FILE"], "admin:" + hash + "\n");

    // This thread enters the namespace; the service, curl and ip started from it run there.
    ownNs = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ownNs, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(::setns(target, CLONE_NEWNET), 0);
    ::close(target);
    inNs = true;

    svc.start();
    ASSERT_TRUE(svc.waitListening()) << "stdout:\n" << svc.out() << "\nstderr:\n" << svc.err();
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    portPath = std::string("/api/v1/Systems/") + name + "/PcieFunctions/0400/Ports/0";
  }

  void TearDown() override {
    svc.kill(SIGKILL);
    if (inNs) ::setns(ownNs, CLONE_NEWNET);
    if (ownNs >= 0) ::close(ownNs);
    if (nsAdded) ipRun({"netns", "del", ns}, svc.dir);
  }

  std::string linkShow() {
    runTool({"ip", "-o", "link", "show", "dev", "ens4f0"}, svc.dir / "link.out",
            svc.dir / "link.err");
    return readFile(svc.dir / "link.out");
  }

  Json portRecord(const std::string& ifName, Json param) {
    return {{"Url", portPath},
            {"Id", "0"},
            {"Protocol", "net"},
            {"InterfaceName", ifName},
            {"Parameters", Json::array({std::move(param)})}};
  }

  HttpReply postPort(const std::string& ifName, const Json& mtu) {
    Json port = portRecord(ifName, Json{{"ParamType", "netmanager"},
                                        {"Key", "interface-mtu"},
                                        {"FriendlyName", "MTU"},
                                        {"KeyType", 0},
                                        {"ValType", 4},
                                        {"CurrVal", 1500},
                                        {"Stores", Json::array({Json{{"Id", 1}, {"NewVal", mtu}}})}});
    return svc.curl(portPath, {"-u", "admin:" + password, "-X", "POST", "-H",
                               "Content-Type: application/json", "--data-binary", port.dump()});
  }

  std::string password = "e2e-tune-pw";
  std::string ns, portPath;
  fs::path root;
  bool nsAdded = false, inNs = false;
  int ownNs = -1;
  ServiceProcess svc;
};

TEST_F(PortNetns, MtuOverHttpsReachesTheInterface) {
  ASSERT_NE(linkShow().find(" mtu 1500 "), std::string::npos) << linkShow();

  auto r = postPort("ens4f0", 9000);
  ASSERT_EQ(r.status, 200) << r.body << "\n" << svc.out();
  EXPECT_NE(linkShow().find(" mtu 9000 "), std::string::npos) << linkShow();
  EXPECT_NE(readFile(root / "etc/sysconfig/network-scripts/ifcfg-ens4f0").find("MTU=9000\n"),
            std::string::npos);
  EXPECT_EQ(readFile(root / "etc/NetworkManager/dispatcher.d/22-ifconfig-ens4f0"),
            "#!/bin/bash\nif [ \"$1\" = \"ens4f0\" ] && [ \"$2\" = \"up\" ]; then\n    ifconfig $1 "
            "mtu 9000\nfi\n");

  // Refused: a name that is not an interface of this host, a value of the wrong kind.
  for (const auto& [ifName, mtu, message] : std::vector<std::tuple<std::string, Json, std::string>>{
           {"../ens4f0", 1500, "No interface specified."},
           {"ens4f0p", 1500, "No interface specified."},
           {"ens4f0", "1500", "MTU value in wrong format."},
           {"ens4f0", 100000, "MTU value in wrong format."}}) {
    auto bad = postPort(ifName, mtu);
    EXPECT_EQ(bad.status, 500) << ifName;
    Json j = Json::parse(bad.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << bad.body;
    EXPECT_EQ(j["Status"][0]["Message"], message) << ifName;
  }
  EXPECT_NE(linkShow().find(" mtu 9000 "), std::string::npos) << linkShow();
}

// A port change that waits for a settings file another process holds locked does not hold up the
// other clients: the root record is served while the change still waits, and the change completes
// once the lock is given up.
TEST_F(PortNetns, ChangeWaitingForABusySettingsFileLeavesOthersServed) {
  const fs::path etc = svc.env["ORVANES_ETC_DIR"];
  const fs::path config = etc / "config.json";
  int fd = ::open(config.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLKW, &fl), 0);

  Json port = portRecord("ens4f0", Json{{"ParamType", "ethtool"},
                                        {"Key", "interface-gro"},
                                        {"FriendlyName", "GRO"},
                                        {"StoreKey", "gro"},
                                        {"KeyType", 0},
                                        {"ValType", 4},
                                        {"CurrVal", true},
                                        {"Stores", Json::array({Json{{"Id", 2}, {"NewVal", false}}})}});
  std::atomic<bool> postDone{false};
  int postExit = -1;
  std::thread poster([&] {
    postExit = runTool({"curl", "-sS", "-k", "--max-time", "30", "-o", (svc.dir / "post.body").string(),
                        "-w", "%{http_code}", svc.url(portPath), "-u", "admin:" + password, "-X",
                        "POST", "-H", "Content-Type: application/json", "--data-binary", port.dump()},
                       svc.dir / "post.out", svc.dir / "post.err");
    postDone = true;
  });
  // The interface's ethtool file is written just before the settings file is wanted.
  for (int i = 0; i < 200 && !fs::exists(etc / "ethtool.json") && !postDone; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto root = svc.curl("/api/v1");
  const bool waitingMeanwhile = !postDone;
  fl.l_type = F_UNLCK;
  ::fcntl(fd, F_OFD_SETLK, &fl);
  ::close(fd);
  poster.join();

  EXPECT_EQ(root.status, 200);
  EXPECT_TRUE(waitingMeanwhile) << "the root record waited for the port change";
  EXPECT_EQ(postExit, 0) << readFile(svc.dir / "post.err");
  EXPECT_EQ(readFile(svc.dir / "post.out"), "200") << readFile(svc.dir / "post.body");
  Json saved = Json::parse(readFile(config), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << readFile(config);
  EXPECT_EQ(saved["EthtoolCommands"], Json::array({"-K ens4f0 gro off"})) << saved.dump();
}

}  // namespace
}  // namespace orv::e2e
