/*
 * Turns one Linux network interface into the PCIe function, port, phy and connector records. The
 * factory rejects unusable names and interfaces without a device link. The constructor then
 * gathers the fixed facts once: sysfs address, the ethtool -i map, bus, device and function parsed
 * from bus-info, the permanent MAC, the table match of the four PCI identifiers, and
 * NetworkManager state. Each of the four backend reads goes through a _lnxShim function. It builds
 * the function record with createJson, finds the requested element by URL, and fills it from fresh
 * sysfs reads and tool runs, with the deeper fields only when isTarvikSupp holds. getEthFeatBool
 * reads only what the last cacheEthtoolInfo stored, so the port read refreshes that cache first.
 */
#include "pcie/lnx_pcie_nic.h"

#include <filesystem>
#include <system_error>

#include "host/host_env.h"
#include "host/parse.h"
#include "host/shell.h"
#include "host/sysfs.h"
#include "pcie/lnx_ethtool.h"
#include "pcie/pcie_disc_mgr.h"
#include "records/netstat_records.h"
#include "records/settings_records.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

// Trailing slashes are dropped first, keeping a lone "/", so "/sys/class/net/eth0/" yields "eth0".
// A path without a slash comes back whole, and "/" yields "".
std::string lastComponent(const std::string& path) {
  auto p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Linear search that returns the first entry whose url equals `url` exactly. It skips null entries
// and gives null for an absent list or no match.
template <class T>
std::shared_ptr<T> findByUrl(const RecList<T>& list, const std::string& url) {
  if (!list) return nullptr;
  for (const auto& e : *list)
    if (e && e->url == url) return e;
  return nullptr;
}

// Adds the message to the manager's status record and returns that same record, so a failing read
// hands back the status record in place of the element.
JsonDataPtr fail(PcieDiscMgr& mgr, const std::string& message) {
  mgr.sts->addSts(message);
  return mgr.sts;
}

}  // namespace

// Works on unsigned char, so `c <= ' '` rejects space and every control byte, and 0x7f rejects
// DEL. For example "eth0" passes, while "eth0:1", "-eth0" and "a b" fail.
bool lnxIsScannableIfName(const std::string& name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  if (name.front() == '-') return false;
  for (unsigned char c : name)
    if (c == '/' || c == ':' || c <= ' ' || c == 0x7f) return false;
  return true;
}

std::unique_ptr<PcieNic> lnxPcieNicFactory(const OsProps& osProps, const std::string& path) {
  // The name check runs before any filesystem access or tool run.
  if (!lnxIsScannableIfName(lastComponent(path))) return nullptr;
  // An interface without a PCI device (loopback, bridge, veth) is never supported; leaving it
  // out here spares the tool runs of building it.
  std::error_code ec;
  const fs::path dev = hostPath(path + "/device");
  // is_symlink tests the link itself and exists follows it, so a dangling device link is refused
  // too. The error_code overloads make a filesystem error read as false instead of throwing.
  if (!fs::is_symlink(dev, ec) || !fs::exists(dev, ec)) return nullptr;
  return std::make_unique<LnxPcieNic>(osProps, path);
}

// ---- building ---------------------------------------------------------------------------------

LnxPcieNic::LnxPcieNic(const OsProps& os, const std::string& path) : sysfsPath(path), osProps(os) {
  // 1. Identity and current address.
  ifName = lastComponent(sysfsPath);
  // Stays false when nmcli is unavailable, because step 6 returns early in that case.
  nmManaged = false;
  currMacAddr = sysfsReadStr("address");
  // 2. Driver facts.
  if (auto out = getEthtoolInfo({"-i"})) drvInfo = mapFromColumns(*out);
  // 3. PCI address from "bus-info".
  if (auto bus = toolMapGet(drvInfo, "bus-info"))
    if (auto a = lnxParseBusInfo(*bus)) {
      // The three parts are set together and only when bus-info parses; otherwise all stay absent.
      // getMlxDevId and the connector read both depend on pciFunction.
      pciBus = a->bus;
      pciDevice = a->device;
      pciFunction = a->function;
    }
  // 4. Permanent address.
  // Only an address in MAC form: ethtool prints "not set" for interfaces without one, and the
  // address becomes the function id in URLs.
  if (auto out = getEthtoolInfo({"-P"}))
    if (auto a = toolMapGet(mapFromColumns(*out), "Permanent address"); a && lnxIsMacAddr(*a))
      permanentAddress = a;
  // 5. Table match of the device's identity.
  PcieId id;
  // A missing or unreadable identifier becomes 0, and the cast keeps only the low 16 bits. adapId
  // is therefore whatever pcieAdapIdMatch gives for that tuple.
  id.venId = static_cast<uint16_t>(sysfsReadInt("device/vendor").value_or(0));
  id.devId = static_cast<uint16_t>(sysfsReadInt("device/device").value_or(0));
  id.ssVenId = static_cast<uint16_t>(sysfsReadInt("device/subsystem_vendor").value_or(0));
  id.ssDevId = static_cast<uint16_t>(sysfsReadInt("device/subsystem_device").value_or(0));
  adapId = pcieAdapIdMatch(id);
  // 6. NetworkManager.
  if (shellExec("nmcli", {}).exitCode != 0) return;
  auto nm = shellExec("nmcli", {"-f", "general", "device", "show", ifName});
  nmInfo = mapFromColumns(nm.output);
  // On SUSE, management is judged by which unit backs network.service, not by the per-device
  // field. Only that exact output counts as managed.
  if (osProps.isSuse()) {
    auto r = shellExec("systemctl", {"--no-pager", "-p", "Id", "show", "network.service"});
    nmManaged = r.output == "Id=NetworkManager.service";
  } else {
    // Comparing the optional with "yes" yields false when the field is absent.
    nmManaged = toolMapGet(nmInfo, "GENERAL.NM-MANAGED") == "yes";
  }
}

// ---- reads ------------------------------------------------------------------------------------

std::optional<std::string> LnxPcieNic::sysfsReadStr(const std::string& name) const {
  return sysfsGetStr(sysfsPath + "/" + name);
}

std::optional<int64_t> LnxPcieNic::sysfsReadInt(const std::string& name) const {
  return sysfsGetInt(sysfsPath + "/" + name);
}

// The interface name is always the last argument, so {"-k"} runs "ethtool -k eth0". Without a name
// nothing runs and the result is absent.
std::optional<std::string> LnxPcieNic::getEthtoolInfo(const std::vector<std::string>& args) const {
  if (ifName.empty()) return std::nullopt;
  auto argv = args;
  argv.push_back(ifName);
  auto r = shellExec("ethtool", argv);
  if (r.exitCode != 0) return std::nullopt;
  return r.output;
}

void LnxPcieNic::cacheEthtoolInfo() {
  auto out = getEthtoolInfo({"-k"});
  // A failed run clears the map, so earlier feature values are never kept stale.
  ethFeatures = out ? mapFromColumns(*out) : std::map<std::string, std::string>{};
}

std::optional<bool> LnxPcieNic::getEthFeatBool(const std::string& name) const {
  return lnxEthFeatBool(ethFeatures, name);
}

// ---- derived values ---------------------------------------------------------------------------

std::optional<std::string> LnxPcieNic::idStr() const {
  // Colons are stripped and case is kept, so "aa:bb:cc:dd:ee:ff" becomes "aabbccddeeff". An
  // interface with no permanent MAC in MAC form has no id.
  if (!permanentAddress) return std::nullopt;
  std::string id;
  for (char c : *permanentAddress)
    if (c != ':') id += c;
  return id;
}

std::optional<std::string> LnxPcieNic::driverName() const {
  return toolMapGet(drvInfo, "driver");
}
std::optional<std::string> LnxPcieNic::driverVersion() const {
  return toolMapGet(drvInfo, "version");
}
std::optional<std::string> LnxPcieNic::fwVersion() const {
  return toolMapGet(drvInfo, "firmware-version");
}

bool LnxPcieNic::isLinkUp() const {
  // Only the exact value "up" counts; any other operstate, or a failed read, reports the link as
  // down.
  return sysfsReadStr("operstate") == "up";
}

std::string LnxPcieNic::phyState() const {
  return isLinkUp() ? "Link Up" : "Link Down";
}

std::optional<int64_t> LnxPcieNic::linkSpeed() const {
  auto s = sysfsReadInt("speed");
  // A negative speed reading is treated as unknown and gives absent.
  if (!s || *s < 0) return std::nullopt;
  return s;
}

std::optional<std::string> LnxPcieNic::linkRate() const {
  return lnxLinkRate(linkSpeed());
}

bool LnxPcieNic::hasPciDevice() const {
  std::error_code ec;
  const fs::path dev = hostPath(sysfsPath + "/device");
  // Runs the same test as the factory, so it holds for every NIC the factory built while the
  // device link still resolves.
  return fs::is_symlink(dev, ec) && fs::exists(dev, ec);
}

bool LnxPcieNic::rdmaRunning() const {
  std::error_code ec;
  // The RoCE side is detected by the presence of an infiniband directory below the PCI device.
  return fs::exists(hostPath(sysfsPath + "/device/infiniband"), ec);
}

std::optional<bool> LnxPcieNic::savedRdma() const {
  // Reports the live state; no saved setting is read here.
  return rdmaRunning();
}

// ---- vendor tools -----------------------------------------------------------------------------

std::optional<std::string> LnxPcieNic::getMlxDevId() const {
  auto bus = toolMapGet(drvInfo, "bus-info");
  // Requires pciFunction, meaning bus-info already parsed in the constructor, as well as the
  // PCI-address form check. Only then is the value passed to lspci and the vendor tools.
  if (!bus || !pciFunction || !vendorIsPciAddr(*bus)) return std::nullopt;
  return bus;
}

BnxtnvmResult LnxPcieNic::bnxtnvmExecCmd(const std::string& command,
                                         const std::vector<std::string>& extra) const {
  // Without a name, a failure result is built without running anything.
  if (ifName.empty()) {
    BnxtnvmResult r;
    r.exitCode = 1;
    r.cmdText = "bnxtnvm";
    return r;
  }
  return _lnxBrcmExecBnxtnvm(ifName, command, extra);
}

std::optional<bool> LnxPcieNic::bnxtnvmGetBool(const std::string& name, bool perFunc) const {
  if (ifName.empty()) return std::nullopt;
  // pciFunction is passed through for the per-function settings.
  return orv::bnxtnvmGetBool(lnxBnxtnvmRunner(ifName), pciFunction, name, perFunc);
}

void LnxPcieNic::brcmGetNicInfo(JsonPcieFunc& func) const {
  BrcmRoce roce;
  roce.running = rdmaRunning();
  // Without a configuration snapshot, roce.saved keeps its default.
  if (cfgSnapshot) roce.saved = cfgSnapshot->rdma;
  orv::brcmGetNicInfo(func, lnxBnxtnvmRunner(ifName), roce);
}

// ---- backend reads ----------------------------------------------------------------------------

JsonDataPtr LnxPcieNic::getNicInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  // Each backend read delegates to a free shim function that takes the NIC explicitly.
  return _lnxShimGetNicInfo(mgr, rsrc, *this);
}
JsonDataPtr LnxPcieNic::getNicPortInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  return _lnxShimGetNicPortInfo(mgr, rsrc, *this);
}
JsonDataPtr LnxPcieNic::getNicPhyInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  return _lnxShimGetNicPhyInfo(mgr, rsrc, *this);
}
JsonDataPtr LnxPcieNic::getNicConnInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc) {
  return _lnxShimGetNicConnInfo(mgr, rsrc, *this);
}

JsonDataPtr _lnxShimGetNicInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc, LnxPcieNic& nic) {
  auto f = nic.createJson(rsrc);
  // createJson failing is the only way this read ends without a record.
  if (!f) return fail(mgr, rsrc.elemName() + " could not be created.");
  const auto& id = nic.adapId;
  f->id = rsrc.funcId();
  f->interfaceName = nic.ifName;
  f->adapterType = nic.adapType();
  f->discMethod = JsonPcieDiscMethod::sysfs;
  // The model names come from the table match only, so an unmatched device has none.
  f->modelName = id ? id->modelName : std::nullopt;
  f->modelNameShort = id ? id->modelNameShort : std::nullopt;
  f->currMacAddr = nic.currMacAddr;
  f->permMacAddr = nic.permanentAddress;
  // The node address is the permanent MAC, whereas the port and phy use the current MAC.
  f->nodeAddr = nic.permanentAddress;
  f->osDevName = nic.sysfsPath;
  f->driverName = nic.driverName();
  f->driverVersion = nic.driverVersion();
  f->fwVersion = nic.fwVersion();
  f->controllerState = "Operational";
  // These identifiers come from the table match, not from raw sysfs, so an unmatched device
  // reports none of them.
  if (id) {
    f->pciVenId = id->venId;
    f->pciDevId = id->devId;
    f->pciSsVenId = id->ssVenId;
    f->pciSsDevId = id->ssDevId;
  }
  f->pciBus = nic.pciBus;
  f->pciDevice = nic.pciDevice;
  f->pciFunction = nic.pciFunction;
  // Class and revision are read raw from sysfs on every request.
  f->pciClassCode = nic.sysfsReadInt("device/class");
  f->pciRevId = nic.sysfsReadInt("device/revision");
  // There is always exactly one port, "0", whose URL is the function URL plus "/Ports/0". The port
  // read later finds it by this URL.
  f->ports = std::vector<std::shared_ptr<JsonPciePort>>{
      std::make_shared<JsonPciePort>("0", f->url + "/Ports/0")};
  // An unsupported adapter stops here with only the basic fields and the single port.
  if (!nic.isTarvikSupp()) return f;

  f->pciCurrLinkWidth = nic.sysfsReadInt("device/current_link_width");
  f->pciMaxLinkWidth = nic.sysfsReadInt("device/max_link_width");
  const auto curr = nic.sysfsReadStr("device/current_link_speed");
  const auto max = nic.sysfsReadStr("device/max_link_speed");
  // Generation and rate are both derived from the same two sysfs strings.
  f->pciCurrLinkSpeed = lnxPcieGen(curr);
  f->pciMaxLinkSpeed = lnxPcieGen(max);
  f->pciCurrLinkRate = lnxPcieRate(curr);
  f->pciMaxLinkRate = lnxPcieRate(max);
  // The PCI address reaches lspci only when it has the form of one.
  if (auto bus = nic.getMlxDevId()) {
    std::error_code ec;
    // Counts the entries of msi_irqs. Any error while opening or iterating leaves msiVectors unset
    // rather than holding a partial count.
    fs::directory_iterator it(hostPath(nic.sysfsPath + "/device/msi_irqs"), ec), end;
    if (!ec) {
      int64_t n = 0;
      for (; !ec && it != end; it.increment(ec)) ++n;
      if (!ec) f->msiVectors = n;
    }
    auto lspci = shellExec("lspci", {"-s", *bus, "-vvv"});
    f->interruptMode = lnxInterruptMode(lspci.output);
    // Without MSI or MSI-X the device has no message vectors to count.
    if (f->interruptMode == "Legacy") f->msiVectors.reset();
  }
  // One phy "0" and one connector "0" are listed; the phy and connector reads require these URLs.
  f->phys = std::vector<std::shared_ptr<JsonPciePhy>>{
      std::make_shared<JsonPciePhy>("0", f->url + "/Phys/0")};
  auto conn = std::make_shared<JsonPcieConn>("0", f->url + "/Connectors/0");
  conn->queryParams = QueryParamMap{};
  f->connectors = std::vector<std::shared_ptr<JsonPcieConn>>{conn};

  // For cna3, the serial number, temperatures and flash management are filled only when the
  // corresponding tool exits with 0. flint's output is not parsed; its success alone enables
  // flashMgt.
  if (nic.adapType() == JsonPcieAdapType::cna3) {
    f->mfrDeviceId = nic.getMlxDevId();
    if (f->mfrDeviceId) {
      const std::string dev = *f->mfrDeviceId;
      auto vpd = shellExec("mlxvpd", mlxVpdArgs(dev));
      if (vpd.exitCode == 0) f->serialNumber = mlxGetSerialNum(vpd.output);
      auto temp = shellExec("mget_temp", mlxTempArgs(dev));
      if (temp.exitCode == 0) f->tempSensors = mlxGetTempSensor(temp.output);
      if (shellExec("flint", mlxFlintQueryArgs(dev)).exitCode == 0)
        f->flashMgt = mlxGetFlashAction(rsrc.toString());
    }
  } else if (nic.adapType() == JsonPcieAdapType::cna4 && !nic.ifName.empty()) {
    nic.brcmGetNicInfo(*f);
  }
  return f;
}

JsonDataPtr _lnxShimGetNicPortInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc, LnxPcieNic& nic) {
  auto f = nic.createJson(rsrc);
  // The port must appear in the list createJson builds, matched by its full URL.
  auto port = f ? findByUrl(f->ports, rsrc.toString()) : nullptr;
  if (!port || nic.ifName.empty()) return fail(mgr, rsrc.elemName() + " not found.");
  port->id = rsrc.elemId;
  port->protocol = JsonPcieProtocol::net;
  // Port and node addresses use the current MAC, which may differ from the permanent one.
  port->portAddr = nic.currMacAddr;
  port->nodeAddr = nic.currMacAddr;
  port->portState = nic.phyState();
  port->interfaceName = nic.ifName;
  port->adapterType = nic.adapType();
  // An unsupported adapter gets only the identity fields.
  if (!nic.isTarvikSupp()) return port;

  const auto speed = nic.linkSpeed();
  port->linkRate = lnxLinkRate(speed);
  // The speed becomes decimal text, so 25000 turns into "25000"; an unknown speed leaves both
  // fields absent.
  port->linkSpeed = speed ? std::optional<std::string>(std::to_string(*speed)) : std::nullopt;
  if (nic.adapType() == JsonPcieAdapType::cna3) port->mfrDeviceId = nic.getMlxDevId();

  // The list exists even when no parameter is added below.
  port->parameters.emplace();
  auto& params = *port->parameters;
  auto ifc = lnxParseIfconfig(shellExec("ifconfig", {nic.ifName}).output);
  // The MTU parameter is added only when ifconfig's flags line was found. The IP addresses are
  // taken independently of that.
  if (ifc.flagsFound) {
    port->interfaceFlags = ifc.flags;
    params.push_back(lnxParamMtu(ifc.mtu));
  }
  if (ifc.ipv4) port->ipv4Addr = ifc.ipv4;
  if (ifc.ipv6) port->ipv6Addr = ifc.ipv6;

  // Refreshes ethFeatures, which every getEthFeatBool call below reads.
  nic.cacheEthtoolInfo();
  std::optional<bool> flow;
  if (auto a = nic.getEthtoolInfo({"-a"})) flow = lnxFlowControl(mapFromColumns(*a));
  const bool ubuntu = nic.osProps.isUbuntu();
  // Absent values are skipped, so a feature ethtool does not report adds no parameter. The OS flag
  // is passed on to shape each toggle.
  auto add = [&](const char* name, std::optional<bool> v) {
    if (v) params.push_back(lnxParamToggle(name, *v, ubuntu));
  };
  const auto gro = nic.getEthFeatBool("generic-receive-offload");
  add("Flow Control", flow);
  add("GRO", gro);
  add("GSO", nic.getEthFeatBool("generic-segmentation-offload"));
  // LRO is listed only when the GRO state could not be read.
  if (!gro) add("LRO", nic.getEthFeatBool("large-receive-offload"));
  add("TSO", nic.getEthFeatBool("tcp-segmentation-offload"));
  add("aRFS", nic.getEthFeatBool("ntuple-filters"));
  // The RSS hash function from ethtool -x is added for every adapter type except cna4.
  if (nic.adapType() != JsonPcieAdapType::cna4)
    if (auto x = nic.getEthtoolInfo({"-x"}))
      if (auto h = lnxRssHashFunc(mapFromColumns(*x))) params.push_back(lnxParamRssHash(*h));
  return port;
}

JsonDataPtr _lnxShimGetNicPhyInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc, LnxPcieNic& nic) {
  // An unsupported adapter or an interface without a name fails before any record is built.
  if (!nic.isTarvikSupp() || nic.ifName.empty()) return fail(mgr, rsrc.elemName() + " not found.");
  auto f = nic.createJson(rsrc);
  auto phy = f ? findByUrl(f->phys, rsrc.toString()) : nullptr;
  if (!phy) return fail(mgr, rsrc.elemName() + " not found.");
  const auto speed = nic.linkSpeed();
  phy->id = rsrc.elemId;
  phy->protocol = JsonPcieProtocol::net;
  phy->portAddr = nic.currMacAddr;
  phy->nodeAddr = nic.currMacAddr;
  phy->phyState = nic.phyState();
  phy->linkRate = lnxLinkRate(speed);
  phy->linkSpeed = speed ? std::optional<std::string>(std::to_string(*speed)) : std::nullopt;
  phy->interfaceName = nic.ifName;
  phy->adapterType = nic.adapType();
  if (nic.adapType() == JsonPcieAdapType::cna3) phy->mfrDeviceId = nic.getMlxDevId();

  auto stats = lnxNewNetStats();
  auto st = [&](const char* file) { return nic.sysfsReadStr(std::string("statistics/") + file); };
  auto& rx = *stats->rxCounters;
  auto& tx = *stats->txCounters;
  auto& rxe = *stats->rxErrors;
  auto& txe = *stats->txErrors;
  rx.goodBytes = st("rx_bytes");
  rx.goodPackets = st("rx_packets");
  tx.goodBytes = st("tx_bytes");
  tx.goodPackets = st("tx_packets");
  tx.aborted = st("tx_aborted_errors");
  txe.collisions = st("collisions");
  txe.droppedPackets = st("tx_dropped");
  txe.fifoErrors = st("tx_fifo_errors");
  txe.totalErrors = st("tx_errors");
  txe.heartbeatErrors = st("tx_heartbeat_errors");
  txe.carrierSenseErrors = st("tx_carrier_errors");
  txe.windowErrors = st("tx_window_errors");
  rxe.fifoErrors = st("rx_fifo_errors");
  rxe.totalErrors = st("rx_errors");
  rxe.lengthErrors = st("rx_length_errors");
  rxe.oversize = st("rx_over_errors");
  rxe.crcErrors = st("rx_crc_errors");
  rxe.missCount = st("rx_missed_errors");
  rxe.frameErrors = st("rx_frame_errors");
  rxe.droppedPackets = st("rx_dropped");
  // When ethtool -S succeeds, its output goes to the vendor parser for cna3 or cna4. Other types
  // keep only the sysfs counters.
  if (auto s = nic.getEthtoolInfo({"-S"})) {
    if (nic.adapType() == JsonPcieAdapType::cna3)
      lnxFillNetStatsMlx(*stats, *s);
    else if (nic.adapType() == JsonPcieAdapType::cna4)
      lnxFillNetStatsBrcm(*stats, *s, nic.pciFunction);
  }
  phy->netStats = stats;
  return phy;
}

JsonDataPtr _lnxShimGetNicConnInfo(PcieDiscMgr& mgr, const RestRsrcPcie& rsrc, LnxPcieNic& nic) {
  if (!nic.isTarvikSupp()) return fail(mgr, rsrc.elemName() + " not found.");
  auto f = nic.createJson(rsrc);
  auto conn = f ? findByUrl(f->connectors, rsrc.toString()) : nullptr;
  if (!conn) return fail(mgr, rsrc.elemName() + " not found.");
  // The connector name is derived from the function number, so a connector is refused without one.
  if (!nic.pciFunction) return fail(mgr, rsrc.elemName() + " HW info not found.");
  conn->interfaceName = nic.ifName;
  conn->adapterType = nic.adapType();
  conn->id = rsrc.elemId;
  // With pciFunction 1 the name is normally "2". It is "1" for a cna4 whose matched subsystem
  // device brcmConnNamesFromZero accepts.
  const bool fromZero = nic.adapId && brcmConnNamesFromZero(nic.adapId->ssDevId) &&
                        nic.adapType() == JsonPcieAdapType::cna4;
  conn->name = std::to_string(*nic.pciFunction + (fromZero ? 0 : 1));
  conn->description = "Port";
  // Transceiver module data comes from ethtool -m when that run succeeds.
  if (auto m = nic.getEthtoolInfo({"-m"})) lnxApplyModuleInfo(*conn, mapFromColumns(*m));
  if (nic.adapType() == JsonPcieAdapType::cna3) {
    conn->mfrDeviceId = nic.getMlxDevId();
    if (conn->mfrDeviceId) {
      // mlxlink's output is parsed whatever its exit code.
      auto r = shellExec("mlxlink", mlxLinkArgs(*conn->mfrDeviceId));
      mlxGetConnInfo(*conn, r.output);
    }
  }
  return conn;
}

}  // namespace orv
