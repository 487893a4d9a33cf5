// The macOS shim NIC.
#include "pcie/mac_pcie_nic.h"

#include "host/parse.h"
#include "pcie/pcie_disc_mgr.h"
#include "records/record.h"

namespace orv {

// The profiler output is used only on exit code 0. Otherwise the result is absent, and macListNics
// then yields no NICs. The method is virtual, so a subclass can supply other output.
std::optional<std::string> MacPlatform::profilerJson() {
  auto r = shellExec("system_profiler", macProfilerArgs());
  if (r.exitCode != 0) return std::nullopt;
  return r.output;
}

// ---- the shim NIC ------------------------------------------------------------------------------

MacPcieNic::MacPcieNic(MacProfilerRec rec) : profiler(std::move(rec)) {
  ifName = profiler.ifName;
  // The table match is tried only when all four identifiers are present; otherwise adapId stays
  // unset.
  if (profiler.venId && profiler.devId && profiler.ssVenId && profiler.ssDevId)
    adapId = pcieAdapIdMatch(
        PcieId{*profiler.venId, *profiler.devId, *profiler.ssVenId, *profiler.ssDevId});
}

std::optional<std::string> MacPcieNic::macAddr() const {
  if (!profiler.macAddr) return std::nullopt;
  return macUpper(*profiler.macAddr);
}

std::optional<std::string> MacPcieNic::idStr() const {
  auto m = macAddr();
  if (!m) return std::nullopt;
  // All colons are removed, so an address made only of colons yields absent rather than an empty
  // id.
  std::erase(*m, ':');
  if (m->empty()) return std::nullopt;
  return m;
}

bool MacPcieNic::hasPciDevice() const {
  // Only the vendor identifier is checked; the other three may be missing.
  return profiler.venId.has_value();
}

JsonDataPtr MacPcieNic::getNicInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  auto f = createJson(rsrc);
  if (!f) {
    mgr.sts->addSts(rsrc.elemName() + " could not be created.");
    return mgr.sts;
  }
  f->id = rsrc.funcId();
  f->interfaceName = ifName;
  f->adapterType = adapType();
  f->discMethod = JsonPcieDiscMethod::systemProfiler;
  // The table's model name wins, and the profiler's model name fills in when there is no match or
  // the table has none.
  f->modelName = adapId && adapId->modelName ? adapId->modelName : profiler.modelName;
  if (adapId) f->modelNameShort = adapId->modelNameShort;
  f->currMacAddr = macAddr();
  f->permMacAddr = macAddr();
  f->nodeAddr = macAddr();
  f->controllerState = "Operational";
  if (adapId) {
    f->pciVenId = adapId->venId;
    f->pciDevId = adapId->devId;
    f->pciSsVenId = adapId->ssVenId;
    f->pciSsDevId = adapId->ssDevId;
  }
  f->pciRevId = profiler.revisionId;
  if (profiler.linkWidth)
    f->pciCurrLinkWidth = intTryParseDec(removePrefix(trim(*profiler.linkWidth), "x"));
  f->pciCurrLinkRate = profiler.linkSpeed;
  f->ports.emplace();
  f->ports->push_back(std::make_shared<JsonPciePort>(
      "0", rsrc.funcRsrc()->transform(RestRsrcTypePcie::port, std::string("0"))->toString()));
  return f;
}

JsonDataPtr MacPcieNic::getNicPortInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  auto f = createJson(rsrc);
  std::shared_ptr<JsonPciePort> p;
  // The scan does not stop at a match, so with duplicate URLs the last one wins.
  if (f && f->ports)
    for (const auto& e : *f->ports)
      if (e && e->url == rsrc.toString()) p = e;
  if (!p || ifName.empty()) {
    mgr.sts->addSts(rsrc.elemName() + " not found.");
    return mgr.sts;
  }
  p->id = rsrc.elemId;
  p->protocol = JsonPcieProtocol::net;
  p->portAddr = macAddr();
  p->nodeAddr = macAddr();
  p->interfaceName = ifName;
  p->adapterType = adapType();
  return p;
}

JsonDataPtr MacPcieNic::getNicPhyInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  // macOS never yields a phy, so this read always fails.
  mgr.sts->addSts(rsrc.elemName() + " not found.");
  return mgr.sts;
}

JsonDataPtr MacPcieNic::getNicConnInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  // Connectors always fail for the same reason.
  mgr.sts->addSts(rsrc.elemName() + " not found.");
  return mgr.sts;
}

std::vector<std::unique_ptr<PcieNic>> macListNics(const std::shared_ptr<MacPlatform>& platform) {
  std::vector<std::unique_ptr<PcieNic>> out;
  // A null platform, a failed profiler run and unparsable output all give an empty list.
  if (!platform) return out;
  auto json = platform->profilerJson();
  if (!json) return out;
  for (auto& rec : macProfilerParse(*json))
    out.push_back(std::make_unique<MacPcieNic>(std::move(rec)));
  return out;
}

}  // namespace orv
