/*
 * Builds the PCIe record tree for one request by merging two sources: function records from the
 * native adapter library (pelkFuncs) and shim NICs found by the operating-system interface scan.
 * The constructor runs native discovery, then the scan, then attaches saved snapshot entries to
 * cna4 NICs. Each get* method refreshes one element from its source, merges the status it raises
 * into the shared `sts`, runs the configured builders and returns the cached element with `sts`'s
 * status copied onto it, or `sts` itself when nothing was found. Every lookup tries the native
 * records first and then the shim NICs.
 */
#include "pcie/pcie_disc_mgr.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "host/host_env.h"
#include "host/shell.h"
#include "native/pelk_failure.h"
#include "records/settings_records.h"
#include "rest/rsrc_path.h"

namespace orv {

namespace {

template <class T>
std::shared_ptr<T> findByUrl(const RecList<T>& list, const std::string& url) {
  // An absent list and null elements are both treated as no match.
  if (!list) return nullptr;
  for (const auto& e : *list)
    if (e && e->url == url) return e;
  return nullptr;
}

// Removes every element with that URL from the list, creating the list when absent.
template <class T>
void dropByUrl(RecList<T>& list, const std::string& url) {
  // Creating the empty list matters: _pelkCreateJson's callers push_back through ports, phys or
  // connectors right afterwards without checking them.
  if (!list) {
    list.emplace();
    return;
  }
  std::erase_if(*list, [&](const std::shared_ptr<T>& e) { return e && e->url == url; });
}

// The element of `rsrc` in the list, appended as a new bare record when missing.
template <class T>
void ensureElem(RecList<T>& list, const std::string& url) {
  // Appends only when no element has that URL, so repeated calls leave one element per URL.
  if (findByUrl(list, url)) return;
  if (!list) list.emplace();
  auto e = std::make_shared<T>();
  e->url = url;
  list->push_back(std::move(e));
}

}  // namespace

// ---- record building --------------------------------------------------------------------------

void pcieAddDiagIssues(JsonPcieFunc& f) {
  // An absent current width defaults to 255 and an absent maximum to 0, so a missing value never
  // raises an issue; e.g. current 4 and maximum 8 gives "x4 ... maximum of x8".
  const int64_t currWidth = f.pciCurrLinkWidth.value_or(255);
  const int64_t maxWidth = f.pciMaxLinkWidth.value_or(0);
  if (currWidth < maxWidth)
    f.diagAdd(std::make_shared<JsonDiagIssue>(
        JsonDiagKey::pciWidth, "The current PCIe x" + std::to_string(currWidth) +
                                   " link width is less than the maximum of x" +
                                   std::to_string(maxWidth) + ".  Performance may be suboptimal."));
  const int64_t currSpeed = f.pciCurrLinkSpeed.value_or(255);
  const int64_t maxSpeed = f.pciMaxLinkSpeed.value_or(0);
  if (currSpeed < maxSpeed)
    f.diagAdd(std::make_shared<JsonDiagIssue>(
        JsonDiagKey::pciSpeed, "The current PCIe Gen" + std::to_string(currSpeed) +
                                   " link speed is less than the maximum of Gen" +
                                   std::to_string(maxSpeed) + ".  Performance may be suboptimal."));
  // The Thunderbolt speed is speed times width, e.g. 20 × 1 = 20 against 40 for a Thunderbolt
  // model; other models get a maximum of 0, so a non-negative product raises nothing.
  if (f.tbtCurrUpLinkSpeed && f.tbtCurrUpLinkWidth) {
    const int64_t product = *f.tbtCurrUpLinkSpeed * *f.tbtCurrUpLinkWidth;
    const int64_t max = pcieTbtMaxSpeed(f.modelNameShort);
    if (product < max)
      f.diagAdd(std::make_shared<JsonDiagIssue>(
          JsonDiagKey::tbtSpeed, "The current Thunderbolt speed of " + std::to_string(product) +
                                     " Gb/s is less than the maximum of " + std::to_string(max) +
                                     " Gb/s.  Performance may be suboptimal."));
  }
  // Only the first sensor is checked, and its state must equal "Out of Range" exactly.
  if (f.tempSensors && !f.tempSensors->empty() && f.tempSensors->front() &&
      f.tempSensors->front()->tempState == "Out of Range")
    f.diagAdd(std::make_shared<JsonDiagIssue>(
        JsonDiagKey::overTemp, "The controller temperature is out of normal operating range."));
}

// ---- snapshot and shim NICs -------------------------------------------------------------------

CfgSnapshotPcieNic* CfgSnapshotPcie::find(std::string_view mac) {
  // Linear search; with duplicate MACs the first entry wins.
  for (auto& n : nics)
    if (n.mac == mac) return &n;
  return nullptr;
}

bool PcieNic::isSupported(double apiVersion) const {
  if (!adapId) return false;
  if (!hasPciDevice()) return false;
  // The version is compared exactly; any version other than 1.0 accepts any NIC that has an adapId
  // and a PCI device, while 1.0 also requires an adapter type.
  if (apiVersion != 1.0) return true;
  return adapId->adapType.has_value();
}

std::shared_ptr<JsonPcieFunc> PcieNic::createJson(const RestRsrc& rsrc) {
  auto* pcie = dynamic_cast<const RestRsrcPcie*>(&rsrc);
  // When `rsrc` is not a PCIe resource, the cached record is dropped and rebuilt bare below.
  if (!pcie) json.reset();
  if (!json) {
    auto id = idStr();
    // Without an identifier and without a cached record, there is nothing to return.
    if (!id) return nullptr;
    const auto& sys = RestRsrcSystem::of(rsrc);
    json = std::make_shared<JsonPcieFunc>();
    json->url = sys.base() + "/" + std::string(RestRsrcPcie::kNodeName) + "/" + *id;
  }
  // For a port, phy or connector resource, a bare element with that URL is made sure to exist in
  // the matching list, so the later cached lookups find it.
  if (pcie && pcie->rsrcType != RestRsrcTypePcie::func) {
    const std::string url = pcie->toString();
    switch (pcie->rsrcType) {
      case RestRsrcTypePcie::port:
        ensureElem(json->ports, url);
        break;
      case RestRsrcTypePcie::phy:
        ensureElem(json->phys, url);
        break;
      case RestRsrcTypePcie::conn:
        ensureElem(json->connectors, url);
        break;
      case RestRsrcTypePcie::func:
        break;
    }
  }
  return json;
}

std::optional<CfgSnapshotPcieNic> PcieNic::getCfgSnapshotPcieNic() const {
  auto id = idStr();
  // Only cna4 NICs with an identifier get an entry; `rdma` comes from savedRdma and may be absent.
  if (adapType() != JsonPcieAdapType::cna4 || !id) return std::nullopt;
  return CfgSnapshotPcieNic{*id, savedRdma()};
}

void getCfgSnapshotPcie(CfgSnapshotPcie& snapshot, PcieDiscMgr& mgr) {
  // The flag stays false while entries are appended; existing entries are kept and not cleared.
  snapshot.taken = false;
  for (const auto& nic : mgr.shimNics) {
    if (nic->adapType() != JsonPcieAdapType::cna4 || !nic->idStr()) continue;
    if (auto e = nic->getCfgSnapshotPcieNic()) snapshot.nics.push_back(std::move(*e));
  }
  snapshot.taken = true;
}

// ---- the manager ------------------------------------------------------------------------------

PcieDiscMgr::PcieDiscMgr(CfgSnapshotPcie& snapshot, PcieDiscCfg& cfg_,
                         std::shared_ptr<RestRsrcSystem> sys, OsProps os, PcieDiscFlags fl)
    : sts(std::make_shared<JsonData>()),
      cfgSnapshot(snapshot),
      cfg(cfg_),
      sysRsrc(std::move(sys)),
      osProps(std::move(os)),
      flags(fl) {
  // Native discovery runs synchronously here; its status is merged whether or not a collection
  // came back, and each non-null member goes through addPelkFunc's de-duplication.
  if (cfg.nativeEnabled()) {
    auto r = restNativeCall(
        [&] { return pelkAdapDiscList(sysRsrc->toString(), cfg.discMethod, cfg.pelkPaths); });
    sts->mergeSts(r);
    if (auto coll = asPelkRecord<JsonPcieFuncCollection>(r); coll && coll->members)
      for (const auto& f : *coll->members)
        if (f) addPelkFunc(f);
  }
  if (cfg.osNicsEnabled()) scanOsNics();
  // Each cna4 NIC receives a copy of the snapshot entry for its identifier, or none; this runs
  // after the scan so it covers every NIC found.
  for (auto& nic : shimNics) {
    if (nic->adapType() != JsonPcieAdapType::cna4) continue;
    auto id = nic->idStr();
    if (!id) continue;
    if (auto* e = cfgSnapshot.find(*id))
      nic->cfgSnapshot = *e;
    else
      nic->cfgSnapshot.reset();
  }
}

void PcieDiscMgr::scanOsNics() {
  const double apiVersion = RestRsrcRoot::of(*sysRsrc).apiVersion();
  // A lister replaces the directory walk entirely; nicFactory is not consulted when one is set.
  if (cfg.nicLister) {
    for (auto& nic : cfg.nicLister(osProps))
      if (nic && nic->isSupported(apiVersion)) shimNics.push_back(std::move(nic));
    return;
  }
  if (!cfg.nicFactory) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  // The NIC gets the host's own path (/sys/class/net/<name>); the host layer resolves it against
  // the host root on every read, and the path is what the function record shows.
  const std::string dir = "/sys/class/net";
  // The error_code overloads keep failures from throwing: a directory that cannot be opened skips
  // the loop, and an increment error ends it.
  fs::directory_iterator it(hostPath(dir), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // The factory gets the unresolved /sys/class/net path, not the hostPath result.
    auto nic = cfg.nicFactory(osProps, dir + "/" + it->path().filename().string());
    if (nic && nic->isSupported(apiVersion)) shimNics.push_back(std::move(nic));
  }
}

void PcieDiscMgr::addPelkFunc(std::shared_ptr<JsonPcieFunc> func) {
  // The first record with the same identity is kept and later ones are ignored.
  for (const auto& e : pelkFuncs)
    if (e->sameIdentity(*func)) return;
  pelkFuncs.push_back(std::move(func));
}

std::shared_ptr<JsonPcieFuncCollection> PcieDiscMgr::getPcieFuncs() {
  // Clears the status carried over from earlier operations before the records are collected.
  sts->status.reset();
  if (cfg.osNicsEnabled())
    for (auto& nic : shimNics) nic->createJson(*sysRsrc);
  return cachedPcieFuncs();
}

std::shared_ptr<JsonPcieFuncCollection> PcieDiscMgr::cachedPcieFuncs() {
  auto coll = std::make_shared<JsonPcieFuncCollection>(
      sysRsrc->copy(std::string(RestRsrcPcie::kNodeName))->toString());
  coll->mergeSts(sts);
  // Native functions come first, then the shim NICs that have a record, each in its stored order.
  for (const auto& f : pelkFuncs) coll->addMember(f);
  for (const auto& nic : shimNics)
    if (nic->json) coll->addMember(nic->json);
  return coll;
}

asio::awaitable<std::shared_ptr<JsonPcieFuncCollection>> PcieDiscMgr::getPcieData() {
  auto funcs = getPcieFuncs();
  std::vector<std::shared_ptr<JsonPcieFunc>> list;
  // The member list is copied because getPcieFunc replaces entries of pelkFuncs while the loop
  // runs.
  if (funcs->members) list.assign(funcs->members->begin(), funcs->members->end());
  for (const auto& f : list) {
    auto fr = RestRsrcPcie::fromParent(sysRsrc->copy(f->url));
    auto res = co_await getPcieFunc(fr);
    auto func = asPelkRecord<JsonPcieFunc>(res);
    if (!func) continue;
    // Ports, phys and connectors are copied because the native branches of the element getters
    // drop and re-append entries of these very lists through _pelkCreateJson.
    const auto ports = func->ports ? *func->ports : std::vector<std::shared_ptr<JsonPciePort>>{};
    const auto phys = func->phys ? *func->phys : std::vector<std::shared_ptr<JsonPciePhy>>{};
    const auto conns =
        func->connectors ? *func->connectors : std::vector<std::shared_ptr<JsonPcieConn>>{};
    // Reading a port only waits for its port builders, which are empty unless a family adds one.
    for (const auto& p : ports)
      if (p) co_await getPciePort(fr->copy(p->url));
    for (const auto& p : phys)
      if (p) getPciePhy(*fr->copy(p->url));
    for (const auto& c : conns)
      if (c) getPcieConn(*fr->copy(c->url));
  }
  co_return cachedPcieFuncs();
}

asio::awaitable<JsonDataPtr> PcieDiscMgr::getPcieFunc(std::shared_ptr<RestRsrcPcie> rsrc) {
  JsonDataPtr result;
  const std::string url = rsrc->toString();
  // A native function is re-read from the library and replaces the cached record with the same
  // URL; the erase followed by push_back moves it to the end of pelkFuncs.
  if (_findFuncPelk(*rsrc)) {
    auto r = restNativeCall(
        [&] { return pelkAdapGetInfo(url, cfg.discMethod, rsrc->funcId(), cfg.pelkPaths); });
    sts->mergeSts(r);
    if (auto f = asPelkRecord<JsonPcieFunc>(r)) {
      std::erase_if(pelkFuncs, [&](const auto& e) { return e->url == url; });
      pelkFuncs.push_back(f);
    }
    result = r;
  } else if (auto* nic = _findFuncShimNic(*rsrc)) {
    result = nic->getNicInfo(*this, *rsrc);
  }
  if (!result)
    sts->addSts(rsrc->elemName() + " not found.", JsonStsSev::error, JsonStsId::pcieNotFound);
  // Diagnostic issues and builders run only when the result is a function record, not on a
  // status-only reply.
  if (auto f = asPelkRecord<JsonPcieFunc>(result)) {
    pcieAddDiagIssues(*f);
    for (const auto& b : cfg.funcBuilders) co_await b(f, rsrc, *this);
  }
  co_return cachedPcieFunc(*rsrc);
}

JsonDataPtr PcieDiscMgr::cachedPcieFunc(const RestRsrcPcie& rsrc) {
  // The whole request's status is copied onto the returned record, so it carries the messages of
  // every earlier call too.
  if (auto f = _findFunc(rsrc)) {
    f->status = sts->status;
    return f;
  }
  return sts;
}

asio::awaitable<JsonDataPtr> PcieDiscMgr::getPciePort(std::shared_ptr<RestRsrcPcie> rsrc) {
  auto num = rsrc->elemNum();
  // A resource without an element number is reported as unsupported, without the error severity or
  // the not-found id.
  if (!num) {
    sts->addSts(rsrc->elemName() + " is unsupported.");
    co_return cachedPciePort(*rsrc);
  }
  JsonDataPtr result;
  if (_findFuncPelk(*rsrc)) {
    auto r = restNativeCall([&] {
      return pelkAdapPortGetInfo(rsrc->toString(), cfg.discMethod, rsrc->funcId(), *num,
                                 cfg.pelkPaths);
    });
    sts->mergeSts(r);
    if (auto p = asPelkRecord<JsonPciePort>(r)) {
      auto func = _pelkCreateJson(*rsrc);
      // `ports` exists here because _pelkCreateJson's dropByUrl creates the list when it is
      // absent.
      func->ports->push_back(p);
      p->parameters.emplace();
      p->netServices.emplace();
    }
    result = r;
  } else if (auto* nic = _findPortShimNic(*rsrc)) {
    result = nic->getNicPortInfo(*this, *rsrc);
  }
  if (!result)
    sts->addSts(rsrc->elemName() + " not found.", JsonStsSev::error, JsonStsId::pcieNotFound);
  if (auto p = asPelkRecord<JsonPciePort>(result))
    for (const auto& b : cfg.portBuilders) co_await b(p, rsrc, *this);
  co_return cachedPciePort(*rsrc);
}

JsonDataPtr PcieDiscMgr::cachedPciePort(const RestRsrcPcie& rsrc) {
  if (auto p = _findPort(rsrc)) {
    p->status = sts->status;
    return p;
  }
  return sts;
}

JsonDataPtr PcieDiscMgr::getPciePhy(const RestRsrcPcie& rsrc) {
  auto num = rsrc.elemNum();
  if (!num) {
    sts->addSts(rsrc.elemName() + " is unsupported.");
    return cachedPciePhy(rsrc);
  }
  if (_findFuncPelk(rsrc)) {
    auto r = restNativeCall([&] {
      return pelkAdapPhyGetInfo(rsrc.toString(), cfg.discMethod, rsrc.funcId(), *num,
                                cfg.pelkPaths);
    });
    sts->mergeSts(r);
    // The new phy replaces any earlier entry with the same URL, which _pelkCreateJson removed
    // first.
    if (auto p = asPelkRecord<JsonPciePhy>(r)) _pelkCreateJson(rsrc)->phys->push_back(p);
  } else if (auto* nic = _findPortShimNic(rsrc)) {
    nic->getNicPhyInfo(*this, rsrc);
  } else {
    sts->addSts(rsrc.elemName() + " not found.");
  }
  return cachedPciePhy(rsrc);
}

JsonDataPtr PcieDiscMgr::cachedPciePhy(const RestRsrcPcie& rsrc) {
  if (auto p = _findPhy(rsrc)) {
    p->status = sts->status;
    return p;
  }
  return sts;
}

JsonDataPtr PcieDiscMgr::getPcieConn(const RestRsrcPcie& rsrc) {
  auto num = rsrc.elemNum();
  // Unlike the other getters, this builds a separate status record and adds nothing to `sts`.
  if (!num) return restStsCreate(rsrc.elemName() + " is unsupported.");
  if (_findFuncPelk(rsrc)) {
    auto r = restNativeCall([&] {
      return pelkAdapConnGetInfo(rsrc.toString(), cfg.discMethod, rsrc.funcId(), *num,
                                 cfg.pelkPaths);
    });
    sts->mergeSts(r);
    if (auto c = asPelkRecord<JsonPcieConn>(r)) _pelkCreateJson(rsrc)->connectors->push_back(c);
  } else if (auto* nic = _findPortShimNic(rsrc)) {
    nic->getNicConnInfo(*this, rsrc);
  } else {
    sts->addSts(rsrc.elemName() + " not found.", JsonStsSev::error, JsonStsId::pcieNotFound);
  }
  return cachedPcieConn(rsrc);
}

JsonDataPtr PcieDiscMgr::cachedPcieConn(const RestRsrcPcie& rsrc) {
  if (auto c = _findConn(rsrc)) {
    c->status = sts->status;
    return c;
  }
  return sts;
}

asio::awaitable<PcieFuncList> PcieDiscMgr::getAdapterList() {
  co_await getPcieData();
  co_return cachedAdapterList();
}

PcieFuncList PcieDiscMgr::cachedAdapterList() {
  auto coll = cachedPcieFuncs();
  return adapterListOf(coll->members);
}

bool PcieDiscMgr::isTarvikSupp(const RestRsrcPcie& rsrc) {
  if (auto f = _findFuncPelk(rsrc)) return f->isTarvikSupp();
  if (auto* nic = _findFuncShimNic(rsrc)) return nic->isTarvikSupp();
  return false;
}

PcieNic* PcieDiscMgr::nicFindByFunc(const RestRsrcPcie& rsrc, JsonPcieDiscMethod method) {
  auto* nic = _findFuncShimNic(rsrc);
  // Finds the NIC only when its backend's discovery method matches, so one platform's actions
  // never run on another backend's NIC.
  return nic && nic->discMethod() == method ? nic : nullptr;
}

void PcieDiscMgr::winNicRestart(const std::string& ifName) {
  // Keeps one entry per interface name, so a NIC scheduled twice is restarted once.
  if (std::find(deferredRestarts.begin(), deferredRestarts.end(), ifName) == deferredRestarts.end())
    deferredRestarts.push_back(ifName);
}

// ---- lookups ----------------------------------------------------------------------------------

std::shared_ptr<JsonPcieFunc> PcieDiscMgr::_findFuncPelk(const RestRsrcPcie& rsrc) {
  // Compares against the function part of the URL, so port, phy and connector resources also find
  // their parent function.
  const std::string url = rsrc.funcRsrc()->toString();
  for (const auto& f : pelkFuncs)
    if (f->url == url) return f;
  return nullptr;
}

PcieNic* PcieDiscMgr::_findFuncShimNic(const RestRsrcPcie& rsrc) {
  const std::string id = rsrc.funcId();
  for (const auto& nic : shimNics)
    if (nic->idStr() == id) return nic.get();
  return nullptr;
}

std::shared_ptr<JsonPcieFunc> PcieDiscMgr::_findFunc(const RestRsrcPcie& rsrc) {
  if (auto f = _findFuncPelk(rsrc)) return f;
  if (auto* nic = _findFuncShimNic(rsrc)) return nic->json;
  return nullptr;
}

PcieNic* PcieDiscMgr::_findPortShimNic(const RestRsrcPcie& rsrc) {
  auto num = rsrc.elemNum();
  // Shim NICs expose a single element numbered 0: for example ports/0 finds the NIC, while ports/1
  // or a resource without a number yields null.
  return num && *num == 0 ? _findFuncShimNic(rsrc) : nullptr;
}

std::shared_ptr<JsonPciePort> PcieDiscMgr::_findPortPelk(const RestRsrcPcie& rsrc) {
  auto f = _findFuncPelk(rsrc);
  return f ? findByUrl(f->ports, rsrc.toString()) : nullptr;
}

std::shared_ptr<JsonPciePort> PcieDiscMgr::_findPort(const RestRsrcPcie& rsrc) {
  if (auto p = _findPortPelk(rsrc)) return p;
  auto* nic = _findFuncShimNic(rsrc);
  return nic && nic->json ? findByUrl(nic->json->ports, rsrc.toString()) : nullptr;
}

std::shared_ptr<JsonPciePhy> PcieDiscMgr::_findPhyPelk(const RestRsrcPcie& rsrc) {
  auto f = _findFuncPelk(rsrc);
  return f ? findByUrl(f->phys, rsrc.toString()) : nullptr;
}

std::shared_ptr<JsonPciePhy> PcieDiscMgr::_findPhy(const RestRsrcPcie& rsrc) {
  if (auto p = _findPhyPelk(rsrc)) return p;
  auto* nic = _findFuncShimNic(rsrc);
  return nic && nic->json ? findByUrl(nic->json->phys, rsrc.toString()) : nullptr;
}

std::shared_ptr<JsonPcieConn> PcieDiscMgr::_findConnPelk(const RestRsrcPcie& rsrc) {
  auto f = _findFuncPelk(rsrc);
  return f ? findByUrl(f->connectors, rsrc.toString()) : nullptr;
}

std::shared_ptr<JsonPcieConn> PcieDiscMgr::_findConn(const RestRsrcPcie& rsrc) {
  if (auto c = _findConnPelk(rsrc)) return c;
  auto* nic = _findFuncShimNic(rsrc);
  return nic && nic->json ? findByUrl(nic->json->connectors, rsrc.toString()) : nullptr;
}

std::shared_ptr<JsonPcieFunc> PcieDiscMgr::_pelkCreateJson(const RestRsrcPcie& rsrc) {
  auto func = _findFuncPelk(rsrc);
  // When no native record exists, a bare one is created and kept, so the element the caller
  // appends has a parent in pelkFuncs.
  if (!func) {
    func = std::make_shared<JsonPcieFunc>();
    func->url = rsrc.funcRsrc()->toString();
    pelkFuncs.push_back(func);
  }
  const std::string url = rsrc.toString();
  // Any existing element with this URL is removed first, so the caller's push_back replaces it
  // instead of adding a duplicate.
  switch (rsrc.rsrcType) {
    case RestRsrcTypePcie::port:
      dropByUrl(func->ports, url);
      break;
    case RestRsrcTypePcie::phy:
      dropByUrl(func->phys, url);
      break;
    case RestRsrcTypePcie::conn:
      dropByUrl(func->connectors, url);
      break;
    case RestRsrcTypePcie::func:
      break;
  }
  return func;
}

}  // namespace orv
