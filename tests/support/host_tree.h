#pragma once
// A fixture host for the operating-system backends: a tree that stands for the host root
// (ORVANES_HOST_ROOT) with network interfaces below sys/class/net, and a folder of fake tools
// that answer with scripted output and record every call.
//
// Every fake tool is one small shell script (the same for all names). It appends its name and
// arguments, blank-separated, as one line to calls.log, then prints the answer scripted for
// exactly that command line and exits with its code; a command line without an answer prints
// nothing and exits with 1.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::test {

class HostTree {
 public:
  // The tree lives below `base` (created when missing); it is removed with the object.
  explicit HostTree(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::filesystem::create_directories(base);
    std::string tmpl = (base / "hosttree-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    root = dir / "root";
    bin = dir / "bin";
    answers = dir / "answers";
    log = dir / "calls.log";
    for (const auto& d : {root / "sys/class/net", root / "sys/devices", bin, answers})
      std::filesystem::create_directories(d);
    std::ofstream(log).flush();
    script_ =
        "#!/bin/sh\n"
        "LC_ALL=C; export LC_ALL\n"
        "line=$(basename \"$0\")\n"
        "for a in \"$@\"; do line=\"$line $a\"; done\n"
        "printf '%s\\n' \"$line\" >> '" +
        log.string() +
        "'\n"
        "key=$(printf '%s' \"$line\" | tr -c 'A-Za-z0-9.=-' '_')\n"
        "f='" +
        answers.string() +
        "'/\"$key\"\n"
        "if [ -f \"$f.out\" ]; then cat \"$f.out\"; exit \"$(cat \"$f.rc\")\"; fi\n"
        "exit 1\n";
  }
  ~HostTree() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  HostTree(const HostTree&) = delete;
  HostTree& operator=(const HostTree&) = delete;

  // ---- interfaces ----

  struct Pci {
    uint16_t ven = 0, dev = 0, ssVen = 0, ssDev = 0;
    std::string busInfo;  // 0000:3b:00.0 (also the device directory's name)
    std::string currentLinkSpeed = "8.0 GT/s PCIe", maxLinkSpeed = "8.0 GT/s PCIe";
    int currentLinkWidth = 8, maxLinkWidth = 8;
    int msiIrqs = 0;          // entries of msi_irqs; 0: no directory
    bool infiniband = false;  // device/infiniband exists
  };

  struct Iface {
    std::string name;
    std::string address = "00:11:22:33:44:55";
    std::string operstate = "up";
    std::string speed = "10000";
    std::optional<Pci> pci;  // absent: no device link (loopback, bridge, veth)
    std::map<std::string, std::string> statistics;  // file below statistics/ -> text
  };

  // Writes the interface directory and, with a PCI device, the device directory and its link.
  void addIface(const Iface& i) {
    auto d = root / "sys/class/net" / i.name;
    std::filesystem::create_directories(d / "statistics");
    write(d / "address", i.address + "\n");
    write(d / "operstate", i.operstate + "\n");
    write(d / "speed", i.speed + "\n");
    for (const auto& [k, v] : i.statistics) write(d / "statistics" / k, v + "\n");
    if (!i.pci) return;
    const auto& p = *i.pci;
    auto dev = root / "sys/devices" / p.busInfo;
    std::filesystem::create_directories(dev);
    write(dev / "vendor", hex(p.ven));
    write(dev / "device", hex(p.dev));
    write(dev / "subsystem_vendor", hex(p.ssVen));
    write(dev / "subsystem_device", hex(p.ssDev));
    write(dev / "class", "0x020000\n");
    write(dev / "revision", "0x01\n");
    write(dev / "current_link_speed", p.currentLinkSpeed + "\n");
    write(dev / "max_link_speed", p.maxLinkSpeed + "\n");
    write(dev / "current_link_width", std::to_string(p.currentLinkWidth) + "\n");
    write(dev / "max_link_width", std::to_string(p.maxLinkWidth) + "\n");
    if (p.msiIrqs > 0) {
      std::filesystem::create_directories(dev / "msi_irqs");
      for (int n = 0; n < p.msiIrqs; ++n)
        write(dev / "msi_irqs" / std::to_string(40 + n), "msix\n");
    }
    if (p.infiniband) std::filesystem::create_directories(dev / "infiniband/mlx5_0");
    std::filesystem::create_directory_symlink("../../../devices/" + p.busInfo, d / "device");
  }

  // ---- fake tools ----

  // Installs the fake tool `name` in bin/.
  void tool(const std::string& name) {
    auto p = bin / name;
    if (std::filesystem::exists(p)) return;
    write(p, script_);
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }

  // A fake tool with its own shell `body`, run after the call has been recorded (the
  // arguments are still "$@").
  void customTool(const std::string& name, const std::string& body) {
    auto p = bin / name;
    std::string script = script_.substr(0, script_.find("key="));
    write(p, script + body + "\n");
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }

  // Scripts the answer of the command line `tool args...` (installs the tool).
  void answer(const std::string& tool, const std::vector<std::string>& args, const std::string& out,
              int rc = 0) {
    this->tool(tool);
    std::string line = tool;
    for (const auto& a : args) line += " " + a;
    std::string key;
    for (unsigned char c : line) {
      const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '=' || c == '-';
      key += keep ? static_cast<char>(c) : '_';
    }
    write(answers / (key + ".out"), out);
    write(answers / (key + ".rc"), std::to_string(rc));
  }

  // The calls recorded so far, one command line each; clearCalls empties the record.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  void clearCalls() const { std::ofstream(log, std::ios::trunc).flush(); }
  // How many recorded calls begin with `prefix`.
  size_t countCalls(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& c : calls())
      if (c.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  // The standard answers of a Linux host for one interface: ethtool -i with the driver and
  // `busInfo`, ethtool -P with `permAddr` (none: ethtool -P fails), nmcli not running.
  void ethtoolBasics(const std::string& ifName, const std::string& driver,
                     const std::string& busInfo, const std::optional<std::string>& permAddr) {
    answer("ethtool", {"-i", ifName},
           "driver: " + driver +
               "\nversion: 5.15.0\nfirmware-version: 16.35.2000\n"
               "expansion-rom-version: \nbus-info: " +
               busInfo + "\nsupports-statistics: yes\n");
    if (permAddr)
      answer("ethtool", {"-P", ifName}, "Permanent address: " + *permAddr + "\n");
    else
      answer("ethtool", {"-P", ifName}, "Cannot read permanent address\n", 1);
    tool("nmcli");
  }

  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }

  std::filesystem::path dir, root, bin, answers, log;

 private:
  static std::string hex(uint16_t v) {
    std::ostringstream s;
    s << "0x" << std::hex;
    s.width(4);
    s.fill('0');
    s << v << "\n";
    return s.str();
  }
  std::string script_;
};

}  // namespace orv::test
