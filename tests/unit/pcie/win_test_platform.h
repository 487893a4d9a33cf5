#pragma once
// A Windows platform made of fixture data: the adapter query answer, registry keys and values,
// tool outputs by command line, Broadcom counters and native Mellanox statistics. It records
// every tool run and registry write.
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pcie/win_pcie_nic.h"
#include "pcie/win_ps_query.h"
#include "records/netstat_records.h"

namespace orv::test {

inline std::string readFixture(const std::filesystem::path& rel) {
  std::ifstream in(std::filesystem::path(ORVANES_FIXTURES_DIR) / rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ToolRun {
  std::string program;
  std::vector<std::string> args;
  std::string wd;
};

class FakeWinPlatform : public WinPlatform {
 public:
  using Values = std::map<std::string, std::string>;

  std::string adaptersJson;
  std::map<std::string, Values> registry;    // key path below HKLM -> values
  std::map<std::string, ShellResult> tools;  // "<program file name> <args...>" -> result
  std::map<std::string, Values> counters;    // adapter name -> Broadcom counters
  std::map<std::string, Json> phyStats;      // interface description -> statistics record
  std::vector<ToolRun> runs;
  std::vector<std::pair<std::string, std::string>> writes;  // "key\value" -> data
  std::set<std::string> failWrites;                         // value names whose write fails

  // Loads tests/fixtures/winmac/win/{adapters,host}.json.
  static std::shared_ptr<FakeWinPlatform> fromFixtures() {
    auto p = std::make_shared<FakeWinPlatform>();
    p->adaptersJson = readFixture("winmac/win/adapters.json");
    const Json host = Json::parse(readFixture("winmac/win/host.json"));
    for (const auto& [key, values] : host["registry"].items())
      for (const auto& [name, v] : values.items()) p->registry[key][name] = v.get<std::string>();
    for (const auto& [cmd, r] : host["tools"].items())
      p->tools[cmd] = ShellResult{r["exit"].get<int>(), r["output"].get<std::string>()};
    for (const auto& [name, values] : host["brcmCounters"].items())
      for (const auto& [k, v] : values.items()) p->counters[name][k] = v.get<std::string>();
    for (const auto& [desc, rec] : host["mlxPhyStats"].items()) p->phyStats[desc] = rec;
    return p;
  }

  std::vector<WinNicInfo> queryAdapters() override { return winPsParseAdapters(adaptersJson); }

  class Key : public WinRegKey {
   public:
    Key(FakeWinPlatform& p, std::string path) : p_(p), path_(std::move(path)) {}
    std::optional<std::string> getStr(const std::string& name) override {
      auto& values = p_.registry[path_];
      auto it = values.find(name);
      if (it == values.end()) return std::nullopt;
      return it->second;
    }
    bool setStr(const std::string& name, const std::string& value) override {
      if (p_.failWrites.count(name)) return false;
      p_.writes.emplace_back(path_ + "\\" + name, value);
      p_.registry[path_][name] = value;
      return true;
    }

   private:
    FakeWinPlatform& p_;
    std::string path_;
  };

  std::unique_ptr<WinRegKey> regOpen(const std::string& path) override {
    if (!registry.count(path)) return nullptr;
    return std::make_unique<Key>(*this, path);
  }

  ShellResult run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& wd) override {
    runs.push_back({program, args, wd});
    std::string cmd = program.substr(program.find_last_of('\\') + 1);
    for (const auto& a : args) cmd += " " + a;
    auto it = tools.find(cmd);
    if (it == tools.end()) return ShellResult{-1, ""};
    return it->second;
  }

  JsonDataPtr mlxPhyStats(const std::string& ifDesc) override {
    auto it = phyStats.find(ifDesc);
    if (it == phyStats.end()) return restStsCreate("no statistics");
    // As the native bridge does: an answer that does not decode is an error record.
    try {
      return JsonPciePhyNetStats::fromJson(it->second);
    } catch (const std::exception& e) {
      return restStsCreate(e.what());
    }
  }

  std::optional<std::map<std::string, std::string>> brcmCounters(const WinNicInfo& info) override {
    auto it = counters.find(info.name);
    if (it == counters.end()) return std::nullopt;
    return it->second;
  }

  std::string programFiles() override { return "C:\\Program Files"; }
  std::string toolsDir() override { return "C:\\Program Files\\Tarvik\\Orvanes"; }

  // The command lines run so far, as "<program file name> <args...>".
  std::vector<std::string> commandLines() const {
    std::vector<std::string> out;
    for (const auto& r : runs) {
      std::string cmd = r.program.substr(r.program.find_last_of('\\') + 1);
      for (const auto& a : r.args) cmd += " " + a;
      out.push_back(cmd);
    }
    return out;
  }
};

}  // namespace orv::test
