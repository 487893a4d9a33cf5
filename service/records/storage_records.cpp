/*
 * Builds the key tables that tie each storage and multipath record's JSON keys to its C++ members,
 * and sets up the list members some records carry from construction. Each fields() function fills
 * a function-local static FieldList on its first call and returns a reference to it, so every
 * later call shares that one table. Resource records begin with JsonRsrc entries, either whole
 * through inherit or split with inheritKeys; nested detail records list only their own members.
 * The constructors of logical units, paths and path sets engage list members so those lists exist
 * from the start.
 */
#include "records/storage_records.h"

#include "records/settings_records.h"

namespace orv {

// ---- Nested details ---------------------------------------------------------------------------

const FieldList<JsonStorageSasTarg>& JsonStorageSasTarg::fields() {
  using S = JsonStorageSasTarg;
  // Built once, on the first call, and safe against concurrent first calls, as any function-local
  // static is. Each field() pairs a JSON key with a member pointer, and all seventeen entries here
  // carry kOpt.
  static const FieldList<S> f{
      field("SmpInitiator", &S::smpInitiator, kOpt),
      field("SspInitiator", &S::sspInitiator, kOpt),
      field("StpInitiator", &S::stpInitiator, kOpt),
      field("SataInitiator", &S::sataInitiator, kOpt),
      field("SmpTarget", &S::smpTarget, kOpt),
      field("SspTarget", &S::sspTarget, kOpt),
      field("StpTarget", &S::stpTarget, kOpt),
      field("SataTarget", &S::sataTarget, kOpt),
      field("SataPortSelector", &S::sataPortSelector, kOpt),
      field("LinkRate", &S::linkRate, kOpt),
      field("LinkSpeed", &S::linkSpeed, kOpt),
      field("Topology", &S::topology, kOpt),
      field("PhyId", &S::phyId, kOpt),
      field("PhyCount", &S::phyCount, kOpt),
      field("PhyMask", &S::phyMask, kOpt),
      field("SasDepth", &S::sasDepth, kOpt),
      field("SlotNumber", &S::slotNumber, kOpt),
  };
  // The returned reference stays valid for the rest of the program, because it names the static
  // table.
  return f;
}

// Fibre Channel detail of a target: four flags and two numbers, each key spelled as its member
// with a capital first letter.
const FieldList<JsonStorageFcTarg>& JsonStorageFcTarg::fields() {
  using S = JsonStorageFcTarg;
  static const FieldList<S> f{
      field("FcpInitiator", &S::fcpInitiator, kOpt),
      field("FcNvmeInitiator", &S::fcNvmeInitiator, kOpt),
      field("FcpTarget", &S::fcpTarget, kOpt),
      field("FcNvmeTarget", &S::fcNvmeTarget, kOpt),
      field("FcPortId", &S::fcPortId, kOpt),
      field("MaxFrameSize", &S::maxFrameSize, kOpt),
  };
  return f;
}

// JsonStoragePcieTarg holds one of these under "NvmeVersion" through a shared_ptr, so the version
// nests as a record of three numbers rather than as one string.
const FieldList<JsonNvmeVersion>& JsonNvmeVersion::fields() {
  using S = JsonNvmeVersion;
  static const FieldList<S> f{
      field("Major", &S::major, kOpt),
      field("Minor", &S::minor, kOpt),
      field("Patch", &S::patch, kOpt),
  };
  return f;
}

const FieldList<JsonStoragePcieTarg>& JsonStoragePcieTarg::fields() {
  using S = JsonStoragePcieTarg;
  // "PhyId" and "SlotNumber" also appear in the SAS table; each class has its own table, so equal
  // key names bind to different classes' members without clashing.
  static const FieldList<S> f{
      field("PhyId", &S::phyId, kOpt),
      field("ControllerId", &S::controllerId, kOpt),
      field("ControllerType", &S::controllerType, kOpt),
      field("SlotNumber", &S::slotNumber, kOpt),
      field("PciBus", &S::pciBus, kOpt),
      field("PciDevice", &S::pciDevice, kOpt),
      field("PciFunction", &S::pciFunction, kOpt),
      field("PciVenId", &S::pciVenId, kOpt),
      field("PciSsVenId", &S::pciSsVenId, kOpt),
      field("PciLocation", &S::pciLocation, kOpt),
      field("DevType", &S::devType, kOpt),
      field("SubsysNqn", &S::subsysNqn, kOpt),
      field("ModelNumber", &S::modelNumber, kOpt),
      field("SerialNumber", &S::serialNumber, kOpt),
      field("FwRevision", &S::fwRevision, kOpt),
      field("NvmeVersion", &S::nvmeVersion, kOpt),
  };
  return f;
}

// Every member of the cartridge, including the load count and the lifetime megabyte totals, is an
// OptStr, so these numbers travel as text.
const FieldList<JsonStorageTapeCartridge>& JsonStorageTapeCartridge::fields() {
  using S = JsonStorageTapeCartridge;
  static const FieldList<S> f{
      field("Type", &S::type, kOpt),
      field("Barcode", &S::barcode, kOpt),
      field("Vendor", &S::vendor, kOpt),
      field("SerialNumber", &S::serialNumber, kOpt),
      field("LoadCount", &S::loadCount, kOpt),
      field("LifetimeWrittenMB", &S::lifetimeWrittenMB, kOpt),
      field("LifetimeReadMB", &S::lifetimeReadMB, kOpt),
  };
  return f;
}

// One description and value pair; JsonStorageLu keeps its four log lists as RecLists of this type.
const FieldList<JsonStorageLogEntry>& JsonStorageLogEntry::fields() {
  using S = JsonStorageLogEntry;
  static const FieldList<S> f{
      field("Description", &S::description, kOpt),
      field("Value", &S::value, kOpt),
  };
  return f;
}

const FieldList<JsonMpPathEpHost>& JsonMpPathEpHost::fields() {
  using S = JsonMpPathEpHost;
  // Entries sit two to a line, but they form one list in reading order, left to right and then
  // down, so Topology comes first and PortId last.
  static const FieldList<S> f{
      field("Topology", &S::topology, kOpt),     field("LinkRate", &S::linkRate, kOpt),
      field("LinkSpeed", &S::linkSpeed, kOpt),   field("PortAddr", &S::portAddr, kOpt),
      field("NodeAddr", &S::nodeAddr, kOpt),     field("PciLocation", &S::pciLocation, kOpt),
      field("IsLocating", &S::isLocating, kOpt), field("PciBus", &S::pciBus, kOpt),
      field("PciDevice", &S::pciDevice, kOpt),   field("PciFunction", &S::pciFunction, kOpt),
      field("DomainId", &S::domainId, kOpt),     field("PortId", &S::portId, kOpt),
  };
  return f;
}

const FieldList<JsonMpPathEpTarget>& JsonMpPathEpTarget::fields() {
  using S = JsonMpPathEpTarget;
  // Endpoint numbering first, then addresses and the serial number, then nine Vpd* strings: three
  // kinds, each given for Lu, Port and Targ.
  static const FieldList<S> f{
      field("TargetId", &S::targetId, kOpt),
      field("LuId", &S::luId, kOpt),
      field("PortId", &S::portId, kOpt),
      field("RelativeTargPort", &S::relativeTargPort, kOpt),
      field("TargPortGroup", &S::targPortGroup, kOpt),
      field("LuGroup", &S::luGroup, kOpt),
      field("Identifier", &S::identifier, kOpt),
      field("PortAddr", &S::portAddr, kOpt),
      field("NodeAddr", &S::nodeAddr, kOpt),
      field("SerialNumber", &S::serialNumber, kOpt),
      field("VpdNaaLu", &S::vpdNaaLu, kOpt),
      field("VpdNaaPort", &S::vpdNaaPort, kOpt),
      field("VpdNaaTarg", &S::vpdNaaTarg, kOpt),
      field("VpdEui64Lu", &S::vpdEui64Lu, kOpt),
      field("VpdEui64Port", &S::vpdEui64Port, kOpt),
      field("VpdEui64Targ", &S::vpdEui64Targ, kOpt),
      field("VpdScsiNameLu", &S::vpdScsiNameLu, kOpt),
      field("VpdScsiNamePort", &S::vpdScsiNamePort, kOpt),
      field("VpdScsiNameTarg", &S::vpdScsiNameTarg, kOpt),
  };
  return f;
}

// ---- Target and logical unit ------------------------------------------------------------------

// "AttachedInitiators" is left to trim itself when written.
const FieldList<JsonStorageTarg>& JsonStorageTarg::fields() {
  using T = JsonStorageTarg;
  // inherit<JsonRsrc>() stands ahead of the target's own keys. SasInfo, FcInfo and PcieInfo are
  // separate shared_ptr members, so a target can carry any mix of them. LogicalUnits is the only
  // entry here marked Trim::Empty.
  static const FieldList<T> f{
      inherit<JsonRsrc>(),
      field("StorageState", &T::storageState, kOpt),
      field("PortAddr", &T::portAddr, kOpt),
      field("NodeAddr", &T::nodeAddr, kOpt),
      field("AdapPortDesc", &T::adapPortDesc, kOpt),
      field("AdapPortList", &T::adapPortList, kOpt),
      field("AdapPortId", &T::adapPortId, kOpt),
      field("TargetId", &T::targetId, kOpt),
      field("OsTargetId", &T::osTargetId, kOpt),
      field("EnclosureTargetId", &T::enclosureTargetId, kOpt),
      field("EnclosureLuId", &T::enclosureLuId, kOpt),
      field("EnclosureSlot", &T::enclosureSlot, kOpt),
      field("LoginDate", &T::loginDate, kOpt),
      field("SasInfo", &T::sasInfo, kOpt),
      field("FcInfo", &T::fcInfo, kOpt),
      field("PcieInfo", &T::pcieInfo, kOpt),
      field("LogicalUnits", &T::logicalUnits, kOpt, Trim::Empty),
      field("AttachedInitiators", &T::attachedInitiators, kOpt),
  };
  return f;
}

// Engages all four log lists, so a new unit holds four empty lists rather than absent ones. Both
// constructors must do the same; otherwise a unit built one way would lack lists that a unit built
// the other way has.
JsonStorageLu::JsonStorageLu() {
  devStats.emplace();
  writeReadErrors.emplace();
  tapeAlertFlags.emplace();
  dataCompression.emplace();
}

// Passes url before id to the base Rec, the reverse of this constructor's own (id, url) order.
JsonStorageLu::JsonStorageLu(std::string id, std::string url) : Rec(std::move(url), std::move(id)) {
  devStats.emplace();
  writeReadErrors.emplace();
  tapeAlertFlags.emplace();
  dataCompression.emplace();
}

// The four log lists are written even when empty.
const FieldList<JsonStorageLu>& JsonStorageLu::fields() {
  using L = JsonStorageLu;
  // None of the four log lists carries Trim::Empty, unlike LogicalUnits on the target. "Target"
  // can nest a whole JsonStorageTarg through a shared_ptr, while "TargUrl" is only a string.
  static const FieldList<L> f{
      inherit<JsonRsrc>(),
      field("StorageState", &L::storageState, kOpt),
      field("LuId", &L::luId, kOpt),
      field("DeviceType", &L::deviceType, kOpt),
      field("BlockSize", &L::blockSize, kOpt),
      field("FormatProgress", &L::formatProgress, kOpt),
      field("Ssd", &L::ssd, kOpt),
      field("VendorId", &L::vendorId, kOpt),
      field("ProductId", &L::productId, kOpt),
      field("Revision", &L::revision, kOpt),
      field("SerialNumber", &L::serialNumber, kOpt),
      field("DeviceTypeDesc", &L::deviceTypeDesc, kOpt),
      field("BlockCount", &L::blockCount, kOpt),
      field("Capacity", &L::capacity, kOpt),
      field("OsDevName", &L::osDevName, kOpt),
      field("LuStatus", &L::luStatus, kOpt),
      field("CleaningRequired", &L::cleaningRequired, kOpt),
      field("TapeDriveCmdStatus", &L::tapeDriveCmdStatus, kOpt),
      field("TapeDriveCmdStartTime", &L::tapeDriveCmdStartTime, kOpt),
      field("TapeCartridge", &L::tapeCartridge, kOpt),
      field("DevStats", &L::devStats, kOpt),
      field("WriteReadErrors", &L::writeReadErrors, kOpt),
      field("TapeAlertFlags", &L::tapeAlertFlags, kOpt),
      field("DataCompression", &L::dataCompression, kOpt),
      field("Target", &L::target, kOpt),
      field("TargUrl", &L::targUrl, kOpt),
  };
  return f;
}

// ---- Multipath --------------------------------------------------------------------------------

JsonMpPath::JsonMpPath() {
  // Engages parameters, so a new path carries an empty "Parameters" list from the start.
  parameters.emplace();
}

// Does the same as the default constructor, after handing url and then id to the base.
JsonMpPath::JsonMpPath(std::string id, std::string url) : Rec(std::move(url), std::move(id)) {
  parameters.emplace();
}

// "Parameters" is written even when empty.
const FieldList<JsonMpPath>& JsonMpPath::fields() {
  using P = JsonMpPath;
  // StateRd and StateWr hold JsonMpPhState values, whose table runs from 0 to 3. StateRdStr and
  // StateWrStr are separate strings that nothing here keeps in step with them. TargetEp and HostEp
  // nest the two endpoint records.
  static const FieldList<P> f{
      inherit<JsonRsrc>(),
      field("PathNumber", &P::pathNumber, kOpt),
      field("IsPersistent", &P::isPersistent, kOpt),
      field("IsConfigurable", &P::isConfigurable, kOpt),
      field("PsIdentifier", &P::psIdentifier, kOpt),
      field("StateRdStr", &P::stateRdStr, kOpt),
      field("StateWrStr", &P::stateWrStr, kOpt),
      field("StateRd", &P::stateRd, kOpt),
      field("StateWr", &P::stateWr, kOpt),
      field("BytesRd", &P::bytesRd, kOpt),
      field("BytesWr", &P::bytesWr, kOpt),
      field("CommandsRd", &P::commandsRd, kOpt),
      field("CommandsWr", &P::commandsWr, kOpt),
      field("CommandsTotal", &P::commandsTotal, kOpt),
      field("CmdTimeRd", &P::cmdTimeRd, kOpt),
      field("CmdTimeWr", &P::cmdTimeWr, kOpt),
      field("CmdTimeTotal", &P::cmdTimeTotal, kOpt),
      field("CommandErrors", &P::commandErrors, kOpt),
      field("TargetEp", &P::targetEp, kOpt),
      field("HostEp", &P::hostEp, kOpt),
      field("Parameters", &P::parameters, kOpt),
  };
  return f;
}

// Engages diagIssues, which comes from the JsonDiagIssues base, and parameters, so both start as
// empty lists; paths is left as its own default construction makes it.
JsonMpPathSet::JsonMpPathSet() {
  diagIssues.emplace();
  parameters.emplace();
}

// Sends url and then id to the base, as the other resource constructors do, and then engages the
// same two lists as the default constructor.
JsonMpPathSet::JsonMpPathSet(std::string id, std::string url) : Rec(std::move(url), std::move(id)) {
  diagIssues.emplace();
  parameters.emplace();
}

std::string JsonMpPathSet::toString() const {
  // Needs both IDs: targetId 2 with luId 5 gives "Target ID 2, LUN 5", while targetId alone falls
  // through to the second form.
  if (targetId && luId)
    return "Target ID " + std::to_string(*targetId) + ", LUN " + std::to_string(*luId);
  // An identifier "abc" gives "Path set abc". With no identifier the record's id is used, and with
  // neither an empty string is appended.
  return "Path set " + (identifier ? *identifier : id.value_or(""));
}

// "Paths" is written even when empty.
const FieldList<JsonMpPathSet>& JsonMpPathSet::fields() {
  using S = JsonMpPathSet;
  // Two inheritKeys calls split the JsonRsrc keys, so DiagIssues sits right after Status and
  // before Url, Id and QueryParams. Unlike Paths, both DiagIssues and Parameters carry
  // Trim::Empty.
  static const FieldList<S> f{
      inheritKeys<JsonRsrc>("Status"),
      field("DiagIssues", &S::diagIssues, kOpt, Trim::Empty),
      inheritKeys<JsonRsrc>("Url", "Id", "QueryParams"),
      field("BusNumber", &S::busNumber, kOpt),
      field("BusTarget", &S::busTarget, kOpt),
      field("TargetId", &S::targetId, kOpt),
      field("LuId", &S::luId, kOpt),
      field("VirtTargetId", &S::virtTargetId, kOpt),
      field("VirtLuId", &S::virtLuId, kOpt),
      field("PathCount", &S::pathCount, kOpt),
      field("IsPersistent", &S::isPersistent, kOpt),
      field("IsOemConfigurable", &S::isOemConfigurable, kOpt),
      field("IsPsConfigurable", &S::isPsConfigurable, kOpt),
      field("PsStatus", &S::psStatus, kOpt),
      field("PsStatusStr", &S::psStatusStr, kOpt),
      field("Identifier", &S::identifier, kOpt),
      field("VendorId", &S::vendorId, kOpt),
      field("ProductId", &S::productId, kOpt),
      field("ResetStats", &S::resetStats, kOpt),
      field("Configuration", &S::configuration, kOpt),
      field("Parameters", &S::parameters, kOpt, Trim::Empty),
      field("ProfileSts", &S::profileSts, kOpt),
      field("Paths", &S::paths, kOpt),
  };
  return f;
}

const FieldList<JsonMpDirector>& JsonMpDirector::fields() {
  using D = JsonMpDirector;
  // Uses the same split as the path set: Status, then DiagIssues, then the remaining resource
  // keys. PathSets, a collection pointer, is marked Trim::Empty. The director's constructors
  // engage no list.
  static const FieldList<D> f{
      inheritKeys<JsonRsrc>("Status"),
      field("DiagIssues", &D::diagIssues, kOpt, Trim::Empty),
      inheritKeys<JsonRsrc>("Url", "Id", "QueryParams"),
      field("ModelName", &D::modelName, kOpt),
      field("NodeAddr", &D::nodeAddr, kOpt),
      field("DriverName", &D::driverName, kOpt),
      field("DriverVersion", &D::driverVersion, kOpt),
      field("IsVirtual", &D::isVirtual, kOpt),
      field("NumBusses", &D::numBusses, kOpt),
      field("NumTargsPerBus", &D::numTargsPerBus, kOpt),
      field("NumTargets", &D::numTargets, kOpt),
      field("NumUnitsPerTarg", &D::numUnitsPerTarg, kOpt),
      field("Rescan", &D::rescan, kOpt),
      field("Configuration", &D::configuration, kOpt),
      field("PathSets", &D::pathSets, kOpt, Trim::Empty),
  };
  return f;
}

}  // namespace orv
