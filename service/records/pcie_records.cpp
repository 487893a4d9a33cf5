/*
 * Builds the key tables of the PCIe port, phy, connector and function records and their small
 * statistic and channel records, and holds the few behaviours these records have. Each fields()
 * pairs JSON keys with members, a Presence and sometimes Trim::Empty inside a function-local
 * static. The table is built on the first call, once even when the first calls run concurrently,
 * and the returned reference stays valid for the rest of the program. The port and function
 * constructors make some lists present but empty, and the Trim::Empty entries keep such lists out
 * of the written JSON. JsonPciePort::minimize prunes net services before the base minimize runs;
 * toString and isStorage derive a label and a class from optional members.
 */
#include "records/pcie_records.h"

#include "records/netstat_records.h"
#include "records/settings_records.h"

namespace orv {

namespace {
// Only the Id of JsonPciePortNetSvc uses it; every other key in this file is kOpt.
constexpr auto kReq = Presence::Required;
}  // namespace

// ---- Small records ----------------------------------------------------------------------------

const FieldList<JsonPciePortNetSvc>& JsonPciePortNetSvc::fields() {
  using S = JsonPciePortNetSvc;
  // CurrVal matters beyond output: JsonPciePort::minimize keeps only entries whose currVal is set,
  // so an entry with just NewVal is dropped there.
  static const FieldList<S> f{
      field("Id", &S::id, kReq),
      field("CurrVal", &S::currVal, kOpt),
      field("NewVal", &S::newVal, kOpt),
      field("Ipv4Addr", &S::ipv4Addr, kOpt),
      field("Ipv6Addr", &S::ipv6Addr, kOpt),
  };
  // The table is const and static, so all records of the type share this one key list.
  return f;
}

const FieldList<JsonPciePhyPciStats>& JsonPciePhyPciStats::fields() {
  using S = JsonPciePhyPciStats;
  static const FieldList<S> f{
      field("LastReset", &S::lastReset, kOpt),
      field("TlpPostedIn", &S::tlpPostedIn, kOpt),
      field("TlpPostedOut", &S::tlpPostedOut, kOpt),
      field("TlpNonPostedIn", &S::tlpNonPostedIn, kOpt),
      field("TlpNonPostedOut", &S::tlpNonPostedOut, kOpt),
      field("TlpCompIn", &S::tlpCompIn, kOpt),
      field("TlpCompOut", &S::tlpCompOut, kOpt),
      field("LatencyTlpMax", &S::latencyTlpMax, kOpt),
      field("LatencyTlpLast", &S::latencyTlpLast, kOpt),
      field("ErrUnsuppReq", &S::errUnsuppReq, kOpt),
      field("ErrEcrc", &S::errEcrc, kOpt),
      field("ErrMalformedTlp", &S::errMalformedTlp, kOpt),
      field("ErrRcvOverflow", &S::errRcvOverflow, kOpt),
      field("ErrCompleterAbort", &S::errCompleterAbort, kOpt),
      field("ErrPoisonedTlp", &S::errPoisonedTlp, kOpt),
      field("ErrSurpriseDown", &S::errSurpriseDown, kOpt),
      field("ErrDataLink", &S::errDataLink, kOpt),
      field("ErrReplayTimeout", &S::errReplayTimeout, kOpt),
      field("ErrBadDllp", &S::errBadDllp, kOpt),
      field("ErrBadTlp", &S::errBadTlp, kOpt),
      field("ErrNak", &S::errNak, kOpt),
      field("ErrReceiver", &S::errReceiver, kOpt),
      field("ErrRcvFatalMsg", &S::errRcvFatalMsg, kOpt),
      field("ErrRcvNonFatalMsg", &S::errRcvNonFatalMsg, kOpt),
      field("ErrRcvCorrectMsg", &S::errRcvCorrectMsg, kOpt),
  };
  return f;
}

const FieldList<JsonPciePhyFcStats>& JsonPciePhyFcStats::fields() {
  using S = JsonPciePhyFcStats;
  static const FieldList<S> f{
      field("LinkFailErrors", &S::linkFailErrors, kOpt),
      field("LossOfSignal", &S::lossOfSignal, kOpt),
      field("LossOfSync", &S::lossOfSync, kOpt),
      field("PrimitiveSeqErrors", &S::primitiveSeqErrors, kOpt),
      field("PrimitiveSeqEventTimeouts", &S::primitiveSeqEventTimeouts, kOpt),
      field("CrcErrors", &S::crcErrors, kOpt),
      field("InvalidTxWords", &S::invalidTxWords, kOpt),
      field("ElasticBufOverruns", &S::elasticBufOverruns, kOpt),
      field("ArbitrationTimeouts", &S::arbitrationTimeouts, kOpt),
      field("AdvertisedRxBbCredit", &S::advertisedRxBbCredit, kOpt),
      field("CurrentRxBbCredit", &S::currentRxBbCredit, kOpt),
      field("AdvertisedTxBbCredit", &S::advertisedTxBbCredit, kOpt),
      field("CurrentTxBbCredit", &S::currentTxBbCredit, kOpt),
      field("NosEvents", &S::nosEvents, kOpt),
      field("LipEvents", &S::lipEvents, kOpt),
      field("TxBytes", &S::txBytes, kOpt),
      field("RxBytes", &S::rxBytes, kOpt),
      field("TxFrames", &S::txFrames, kOpt),
      field("RxFrames", &S::rxFrames, kOpt),
  };
  return f;
}

const FieldList<JsonPciePhySasStats>& JsonPciePhySasStats::fields() {
  using S = JsonPciePhySasStats;
  static const FieldList<S> f{
      field("InvalidDwords", &S::invalidDwords, kOpt),
      field("DisparityErrors", &S::disparityErrors, kOpt),
      field("LossOfDwordSync", &S::lossOfDwordSync, kOpt),
      field("PhyResetErrors", &S::phyResetErrors, kOpt),
      field("CrcErrors", &S::crcErrors, kOpt),
      field("BroadcastChanges", &S::broadcastChanges, kOpt),
      field("LinkChanges", &S::linkChanges, kOpt),
  };
  return f;
}

const FieldList<JsonConnChannel>& JsonConnChannel::fields() {
  using S = JsonConnChannel;
  // Id is optional here, unlike the net service Id, so a channel may have nothing but its position
  // in the connector's Channels list to tell it apart.
  static const FieldList<S> f{
      field("Id", &S::id, kOpt),
      field("RxPower", &S::rxPower, kOpt),
      field("TxPower", &S::txPower, kOpt),
      field("TxBias", &S::txBias, kOpt),
  };
  return f;
}

// ---- Port -------------------------------------------------------------------------------------

JsonPciePort::JsonPciePort() {
  // Making these three lists present lets code append without emplacing; their Trim::Empty entries
  // in fields() keep them out of the JSON while they stay empty.
  diagIssues.emplace();
  parameters.emplace();
  netServices.emplace();
}

// url reaches the base first and id second, the reverse of this constructor's parameter order;
// keep that in mind when adding a similar constructor.
JsonPciePort::JsonPciePort(std::string id, std::string url) : Rec(std::move(url), std::move(id)) {
  diagIssues.emplace();
  parameters.emplace();
  netServices.emplace();
}

// Drops net services whose pointer is null or whose currVal is absent, then lets the base minimize
// run. Example: entries [A with currVal, null, B without currVal] leave [A]. If none survive, the
// list is present but empty, and Trim::Empty keeps it out of the output.
void JsonPciePort::minimize() {
  // An absent list is left absent rather than made empty.
  if (netServices) {
    // A new list: the one being replaced may be shared with another record.
    std::vector<std::shared_ptr<JsonPciePortNetSvc>> kept;
    for (const auto& s : *netServices)
      if (s && s->currVal) kept.push_back(s);
    netServices = std::move(kept);
  }
  // Runs after the pruning so the base works on the reduced list.
  Rec::minimize();
}

const FieldList<JsonPciePort>& JsonPciePort::fields() {
  using P = JsonPciePort;
  // inheritKeys is called twice so DiagIssues sits between the base's Status and its Url, Id and
  // QueryParams. Trim::Empty marks exactly the three lists the constructors emplace.
  static const FieldList<P> f{
      inheritKeys<JsonRsrc>("Status"),
      field("DiagIssues", &P::diagIssues, kOpt, Trim::Empty),
      inheritKeys<JsonRsrc>("Url", "Id", "QueryParams"),
      field("DiscMethod", &P::discMethod, kOpt),
      field("Protocol", &P::protocol, kOpt),
      field("PortAddr", &P::portAddr, kOpt),
      field("NodeAddr", &P::nodeAddr, kOpt),
      field("SymbolicName", &P::symbolicName, kOpt),
      field("NumDevices", &P::numDevices, kOpt),
      field("PortState", &P::portState, kOpt),
      field("PortStateNum", &P::portStateNum, kOpt),
      field("DiscoveryState", &P::discoveryState, kOpt),
      field("DiscoveryStateNum", &P::discoveryStateNum, kOpt),
      field("LinkRate", &P::linkRate, kOpt),
      field("MaxHwLinkRate", &P::maxHwLinkRate, kOpt),
      field("MinHwLinkRate", &P::minHwLinkRate, kOpt),
      field("MaxProgLinkRate", &P::maxProgLinkRate, kOpt),
      field("MinProgLinkRate", &P::minProgLinkRate, kOpt),
      field("LinkSpeed", &P::linkSpeed, kOpt),
      field("MaxHwLinkSpeed", &P::maxHwLinkSpeed, kOpt),
      field("MinHwLinkSpeed", &P::minHwLinkSpeed, kOpt),
      field("MaxProgLinkSpeed", &P::maxProgLinkSpeed, kOpt),
      field("MinProgLinkSpeed", &P::minProgLinkSpeed, kOpt),
      field("InitiatorModeEnabled", &P::initiatorModeEnabled, kOpt),
      field("TargetModeEnabled", &P::targetModeEnabled, kOpt),
      field("InitiatorModeSupported", &P::initiatorModeSupported, kOpt),
      field("TargetModeSupported", &P::targetModeSupported, kOpt),
      field("ScsiInitiator", &P::scsiInitiator, kOpt),
      field("NvmeInitiator", &P::nvmeInitiator, kOpt),
      field("ScsiTarget", &P::scsiTarget, kOpt),
      field("NvmeTarget", &P::nvmeTarget, kOpt),
      field("Parameters", &P::parameters, kOpt, Trim::Empty),
      field("ProfileSts", &P::profileSts, kOpt),
      field("PhyMask", &P::phyMask, kOpt),
      field("PhyBias", &P::phyBias, kOpt),
      field("ConnectorMask", &P::connectorMask, kOpt),
      field("Topology", &P::topology, kOpt),
      field("FcPortId", &P::fcPortId, kOpt),
      field("NpivSupported", &P::npivSupported, kOpt),
      field("NpivEnabled", &P::npivEnabled, kOpt),
      field("PhyId", &P::phyId, kOpt),
      field("PciPort", &P::pciPort, kOpt),
      field("LinkWidth", &P::linkWidth, kOpt),
      field("MaxHwLinkWidth", &P::maxHwLinkWidth, kOpt),
      field("MinHwLinkWidth", &P::minHwLinkWidth, kOpt),
      field("MaxProgLinkWidth", &P::maxProgLinkWidth, kOpt),
      field("MinProgLinkWidth", &P::minProgLinkWidth, kOpt),
      field("PortType", &P::portType, kOpt),
      field("InterfaceName", &P::interfaceName, kOpt),
      field("InterfaceFlags", &P::interfaceFlags, kOpt),
      field("Ipv4Addr", &P::ipv4Addr, kOpt),
      field("Ipv6Addr", &P::ipv6Addr, kOpt),
      field("NetServices", &P::netServices, kOpt, Trim::Empty),
      field("InterfaceDesc", &P::interfaceDesc, kOpt),
      field("AdapterType", &P::adapterType, kOpt),
      field("MfrDeviceId", &P::mfrDeviceId, kOpt),
      field("PnpDeviceId", &P::pnpDeviceId, kOpt),
  };
  return f;
}

// ---- Phy --------------------------------------------------------------------------------------

const FieldList<JsonPciePhy>& JsonPciePhy::fields() {
  using P = JsonPciePhy;
  // Uses the same split of base keys around DiagIssues as the port. NetStats carries the whole
  // network statistics tree from netstat_records.h, beside the SasStats, FcStats and PciStats
  // keys.
  static const FieldList<P> f{
      inheritKeys<JsonRsrc>("Status"),
      field("DiagIssues", &P::diagIssues, kOpt, Trim::Empty),
      inheritKeys<JsonRsrc>("Url", "Id", "QueryParams"),
      field("DiscMethod", &P::discMethod, kOpt),
      field("Protocol", &P::protocol, kOpt),
      field("PortAddr", &P::portAddr, kOpt),
      field("NodeAddr", &P::nodeAddr, kOpt),
      field("AttachedPortAddr", &P::attachedPortAddr, kOpt),
      field("AttachedNodeAddr", &P::attachedNodeAddr, kOpt),
      field("PhyState", &P::phyState, kOpt),
      field("PhyStateNum", &P::phyStateNum, kOpt),
      field("DiscoveryState", &P::discoveryState, kOpt),
      field("DiscoveryStateNum", &P::discoveryStateNum, kOpt),
      field("LinkRate", &P::linkRate, kOpt),
      field("MaxHwLinkRate", &P::maxHwLinkRate, kOpt),
      field("MinHwLinkRate", &P::minHwLinkRate, kOpt),
      field("MaxProgLinkRate", &P::maxProgLinkRate, kOpt),
      field("MinProgLinkRate", &P::minProgLinkRate, kOpt),
      field("LinkSpeed", &P::linkSpeed, kOpt),
      field("MaxHwLinkSpeed", &P::maxHwLinkSpeed, kOpt),
      field("MinHwLinkSpeed", &P::minHwLinkSpeed, kOpt),
      field("MaxProgLinkSpeed", &P::maxProgLinkSpeed, kOpt),
      field("MinProgLinkSpeed", &P::minProgLinkSpeed, kOpt),
      field("InitiatorModeEnabled", &P::initiatorModeEnabled, kOpt),
      field("TargetModeEnabled", &P::targetModeEnabled, kOpt),
      field("ScsiInitiator", &P::scsiInitiator, kOpt),
      field("NvmeInitiator", &P::nvmeInitiator, kOpt),
      field("ScsiTarget", &P::scsiTarget, kOpt),
      field("NvmeTarget", &P::nvmeTarget, kOpt),
      field("ResetStats", &P::resetStats, kOpt),
      field("SmpInitiator", &P::smpInitiator, kOpt),
      field("SspInitiator", &P::sspInitiator, kOpt),
      field("StpInitiator", &P::stpInitiator, kOpt),
      field("SataInitiator", &P::sataInitiator, kOpt),
      field("SmpTarget", &P::smpTarget, kOpt),
      field("SspTarget", &P::sspTarget, kOpt),
      field("StpTarget", &P::stpTarget, kOpt),
      field("SataTarget", &P::sataTarget, kOpt),
      field("SataPortSelector", &P::sataPortSelector, kOpt),
      field("SasPort", &P::sasPort, kOpt),
      field("AttachedPhyId", &P::attachedPhyId, kOpt),
      field("IdentifyFrame", &P::identifyFrame, kOpt),
      field("AttachedIdentifyFrame", &P::attachedIdentifyFrame, kOpt),
      field("AttachedDthFis", &P::attachedDthFis, kOpt),
      field("SasStats", &P::sasStats, kOpt),
      field("TrunkingPortCount", &P::trunkingPortCount, kOpt),
      field("NpivEnabled", &P::npivEnabled, kOpt),
      field("Topology", &P::topology, kOpt),
      field("FcPortId", &P::fcPortId, kOpt),
      field("ServiceParameters", &P::serviceParameters, kOpt),
      field("AttachedServiceParameters", &P::attachedServiceParameters, kOpt),
      field("FcStats", &P::fcStats, kOpt),
      field("PciPort", &P::pciPort, kOpt),
      field("TargetId", &P::targetId, kOpt),
      field("LinkWidth", &P::linkWidth, kOpt),
      field("MaxHwLinkWidth", &P::maxHwLinkWidth, kOpt),
      field("MinHwLinkWidth", &P::minHwLinkWidth, kOpt),
      field("MaxProgLinkWidth", &P::maxProgLinkWidth, kOpt),
      field("MinProgLinkWidth", &P::minProgLinkWidth, kOpt),
      field("PortType", &P::portType, kOpt),
      field("PciStats", &P::pciStats, kOpt),
      field("NetStats", &P::netStats, kOpt),
      field("InterfaceName", &P::interfaceName, kOpt),
      field("InterfaceDesc", &P::interfaceDesc, kOpt),
      field("AdapterType", &P::adapterType, kOpt),
      field("MfrDeviceId", &P::mfrDeviceId, kOpt),
      field("PnpDeviceId", &P::pnpDeviceId, kOpt),
  };
  return f;
}

// ---- Connector --------------------------------------------------------------------------------

std::string JsonPcieConn::toString() const {
  // The label is the description, or "Connector" when there is none, then a blank and the name,
  // falling back to id and then to empty text. Example: no description, no name and id "3" give
  // "Connector 3"; with nothing set the result is "Connector " with a trailing blank.
  return description.value_or("Connector") + " " + (name ? *name : id.value_or(""));
}

const FieldList<JsonPcieConn>& JsonPcieConn::fields() {
  using C = JsonPcieConn;
  // All base keys come in one inherit call at the top, unlike port, phy and function, which split
  // them around DiagIssues. No key here uses Trim::Empty.
  static const FieldList<C> f{
      inherit<JsonRsrc>(),
      field("DiscMethod", &C::discMethod, kOpt),
      field("Name", &C::name, kOpt),
      field("Description", &C::description, kOpt),
      field("Type", &C::type, kOpt),
      field("MgtStatus", &C::mgtStatus, kOpt),
      field("Vendor", &C::vendor, kOpt),
      field("Revision", &C::revision, kOpt),
      field("SerialNumber", &C::serialNumber, kOpt),
      field("Product", &C::product, kOpt),
      field("Compliance", &C::compliance, kOpt),
      field("Wavelength", &C::wavelength, kOpt),
      field("MfgDate", &C::mfgDate, kOpt),
      field("VendorOui", &C::vendorOui, kOpt),
      field("CableLength", &C::cableLength, kOpt),
      field("BitRate", &C::bitRate, kOpt),
      field("Temperature", &C::temperature, kOpt),
      field("MgtFlags", &C::mgtFlags, kOpt),
      field("Voltage", &C::voltage, kOpt),
      field("BaseId", &C::baseId, kOpt),
      field("ExtId", &C::extId, kOpt),
      field("Channels", &C::channels, kOpt),
      field("MlxOpInfo", &C::mlxOpInfo, kOpt),
      field("CableSpeeds", &C::cableSpeeds, kOpt),
      field("CableLengths", &C::cableLengths, kOpt),
      field("LinkSpeeds", &C::linkSpeeds, kOpt),
      field("InterfaceName", &C::interfaceName, kOpt),
      field("InterfaceDesc", &C::interfaceDesc, kOpt),
      field("AdapterType", &C::adapterType, kOpt),
      field("MfrDeviceId", &C::mfrDeviceId, kOpt),
      field("PnpDeviceId", &C::pnpDeviceId, kOpt),
  };
  return f;
}

// ---- Function ---------------------------------------------------------------------------------

JsonPcieFunc::JsonPcieFunc() {
  // Same setup as the port constructors minus netServices. StorageTargets also has Trim::Empty in
  // fields() but is not emplaced here, so it starts absent.
  diagIssues.emplace();
  parameters.emplace();
}

// As in JsonPciePort, url goes to the base first and id second, the reverse of the parameter
// order.
JsonPcieFunc::JsonPcieFunc(std::string id, std::string url) : Rec(std::move(url), std::move(id)) {
  diagIssues.emplace();
  parameters.emplace();
}

bool JsonPcieFunc::isStorage() const {
  // A function with no adapter type counts as storage, and so does any type outside cna1, cna3 and
  // cna4. Example: adapterType unset gives true, cna3 gives false, any other value gives true.
  return !adapterType ||
         (*adapterType != JsonPcieAdapType::cna1 && *adapterType != JsonPcieAdapType::cna3 &&
          *adapterType != JsonPcieAdapType::cna4);
}

// "TempSensors", "Ports", "Phys" and "Connectors" are written even when empty.
const FieldList<JsonPcieFunc>& JsonPcieFunc::fields() {
  using F = JsonPcieFunc;
  // FlashMgt leads the table, ahead of the base's Status, which is followed by the same split
  // around DiagIssues used by port and phy.
  static const FieldList<F> f{
      field("FlashMgt", &F::flashMgt, kOpt),
      inheritKeys<JsonRsrc>("Status"),
      field("DiagIssues", &F::diagIssues, kOpt, Trim::Empty),
      inheritKeys<JsonRsrc>("Url", "Id", "QueryParams"),
      field("DeleteOnSave", &F::deleteOnSave, kOpt),
      field("Protocol", &F::protocol, kOpt),
      field("AdapterType", &F::adapterType, kOpt),
      field("DiscMethod", &F::discMethod, kOpt),
      field("ModelName", &F::modelName, kOpt),
      field("ModelNameShort", &F::modelNameShort, kOpt),
      field("NodeAddr", &F::nodeAddr, kOpt),
      field("OsDevName", &F::osDevName, kOpt),
      field("SerialNumber", &F::serialNumber, kOpt),
      field("DriverName", &F::driverName, kOpt),
      field("DriverVersion", &F::driverVersion, kOpt),
      field("FwVersion", &F::fwVersion, kOpt),
      field("FlashVersion", &F::flashVersion, kOpt),
      field("ControllerState", &F::controllerState, kOpt),
      field("LocateStatus", &F::locateStatus, kOpt),
      field("LocateBeacon", &F::locateBeacon, kOpt),
      field("Direct2Gpu", &F::direct2Gpu, kOpt),
      field("WriteStop", &F::writeStop, kOpt),
      field("WriteStopCfg", &F::writeStopCfg, kOpt),
      field("BoardId", &F::boardId, kOpt),
      field("PciVenId", &F::pciVenId, kOpt),
      field("PciDevId", &F::pciDevId, kOpt),
      field("PciSsVenId", &F::pciSsVenId, kOpt),
      field("PciSsDevId", &F::pciSsDevId, kOpt),
      field("PciDomain", &F::pciDomain, kOpt),
      field("PciBus", &F::pciBus, kOpt),
      field("PciDevice", &F::pciDevice, kOpt),
      field("PciFunction", &F::pciFunction, kOpt),
      field("PciClassCode", &F::pciClassCode, kOpt),
      field("PciRevId", &F::pciRevId, kOpt),
      field("PciCurrLinkWidth", &F::pciCurrLinkWidth, kOpt),
      field("PciMaxLinkWidth", &F::pciMaxLinkWidth, kOpt),
      field("PciCurrLinkSpeed", &F::pciCurrLinkSpeed, kOpt),
      field("PciMaxLinkSpeed", &F::pciMaxLinkSpeed, kOpt),
      field("PciCurrLinkRate", &F::pciCurrLinkRate, kOpt),
      field("PciMaxLinkRate", &F::pciMaxLinkRate, kOpt),
      field("InterruptMode", &F::interruptMode, kOpt),
      field("MsiVectors", &F::msiVectors, kOpt),
      field("MsiIoVectors", &F::msiIoVectors, kOpt),
      field("TbtCurrUpLinkSpeed", &F::tbtCurrUpLinkSpeed, kOpt),
      field("TbtCurrUpLinkWidth", &F::tbtCurrUpLinkWidth, kOpt),
      field("SriovVf", &F::sriovVf, kOpt),
      field("SriovVfNum", &F::sriovVfNum, kOpt),
      field("SrioVpfNum", &F::srioVpfNum, kOpt),
      field("SriovVfCntCurr", &F::sriovVfCntCurr, kOpt),
      field("SriovVfCntMax", &F::sriovVfCntMax, kOpt),
      field("Parameters", &F::parameters, kOpt, Trim::Empty),
      field("TempSensors", &F::tempSensors, kOpt),
      field("Ports", &F::ports, kOpt),
      field("Phys", &F::phys, kOpt),
      field("Connectors", &F::connectors, kOpt),
      field("ProfileSts", &F::profileSts, kOpt),
      field("PermMacAddr", &F::permMacAddr, kOpt),
      field("CurrMacAddr", &F::currMacAddr, kOpt),
      field("InterfaceName", &F::interfaceName, kOpt),
      field("InterfaceDesc", &F::interfaceDesc, kOpt),
      field("MfrDeviceId", &F::mfrDeviceId, kOpt),
      field("PnpDeviceId", &F::pnpDeviceId, kOpt),
      field("StorageTargets", &F::storageTargets, kOpt, Trim::Empty),
  };
  return f;
}

}  // namespace orv
