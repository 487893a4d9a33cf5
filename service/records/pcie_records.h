/*
 * Declares the PCIe adapter records for the record layer: enumerations with their wire tables,
 * small nested records, and the port, phy, connector and function resources plus the function
 * collection. Each record exposes a fields() key table, and the Rec template uses it to drive
 * toJson, fromJson and minimize. A function holds its ports, phys and connectors as lists of
 * shared pointers, and a phy can carry nested statistics records. String enumerations go on the
 * wire through names, and integer ones through values, both indexed by the enum's position.
 */
#pragma once
// The PCIe adapter records: functions with their ports, phys and connectors, the phys' link
// statistics, and the collection of functions. They come from the native adapter library, from
// the operating-system backends and from request bodies, and go out as REST bodies.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/core_records.h"
#include "records/record.h"
#include "records/storage_records.h"

namespace orv {

// These types are only declared here; the members below hold them through shared_ptr or RecList,
// which does not need a complete type in this header.
class JsonFlashMgt;
class JsonParam;
class JsonTempSensor;
class JsonProfileSts;
class JsonPciePhyNetStats;
class JsonMlxLinkOpInfo;

// ---- Enumerations -----------------------------------------------------------------------------

enum class JsonPcieProtocol { net, pci, fc, sas };
template <>
struct EnumTable<JsonPcieProtocol> {
  // The table is indexed by the enum's position, so pci is written as "pcie". enumFromString maps
  // "pcie" back to pci and finds no match for "pci", which makes decoding fail.
  static constexpr std::string_view names[] = {"net", "pcie", "fc", "sas"};
};

enum class JsonPcieDiscMethod { tarvikDriver, powerShell, sysfs, systemProfiler };
template <>
struct EnumTable<JsonPcieDiscMethod> {
  // These wire strings are the member names unchanged, in declaration order.
  static constexpr std::string_view names[] = {"tarvikDriver", "powerShell", "sysfs",
                                               "systemProfiler"};
};

// The maker's adapter types; the cna values are network adapters, all others storage adapters.
enum class JsonPcieAdapType {
  sashba2,
  fchba4,
  cna1,
  fchba5,
  sashba4,
  cna3,
  nvmesc1,
  sashba5,
  cna4,
  sashba6
};
template <>
struct EnumTable<JsonPcieAdapType> {
  // Position i holds the wire integer of the i-th member: cna1 (position 2) is written as 7, and
  // reading 7 gives cna1. An integer absent from the table, such as 5, has no match, so the
  // decoder throws DecodeError and the enclosing record fails to decode.
  static constexpr int64_t values[] = {4, 6, 7, 9, 11, 13, 14, 15, 16, 17};
};

enum class JsonPciePortState { notReported, offline, online };
template <>
struct EnumTable<JsonPciePortState> {
  // offline goes on the wire as 4 and online as 5. Reading 1, 2 or 3 fails, because only the
  // listed integers map back to a member.
  static constexpr int64_t values[] = {0, 4, 5};
};

enum class JsonPciePortDiscState { notReported, idle, inProg, linkDown };
template <>
struct EnumTable<JsonPciePortDiscState> {
  // idle, inProg and linkDown are written as 3, 4 and 5; any other integer except 0 fails to
  // decode.
  static constexpr int64_t values[] = {0, 3, 4, 5};
};

enum class JsonPciePhyState { notReported, disByUser, noCable, disByErr, linkDown, linkUp };
template <>
struct EnumTable<JsonPciePhyState> {
  // Here the wire integers equal the positions, so the wire value and the enum's underlying value
  // coincide.
  static constexpr int64_t values[] = {0, 1, 2, 3, 4, 5};
};

enum class JsonPciePhyDiscState { notReported, disByUser, disByErr, idle, inProg, linkDown };
template <>
struct EnumTable<JsonPciePhyDiscState> {
  // The positions and wire integers coincide here as well, although the member order differs from
  // JsonPciePhyState: disByErr is 2 here and 3 there.
  static constexpr int64_t values[] = {0, 1, 2, 3, 4, 5};
};

// ---- Small records, written as they stand -----------------------------------------------------

// A network service of a port. Equal by "Id".
class JsonPciePortNetSvc : public Rec<JsonPciePortNetSvc, JsonData> {
 public:
  // With this false, toJson writes the record without calling minimize first.
  static constexpr bool kTrimOnWrite = false;
  JsonPciePortNetSvc() = default;
  // Only the Id and the current value are set; the other members stay absent and are left out of
  // the written body.
  explicit JsonPciePortNetSvc(std::string i, OptFlag curr = std::nullopt)
      : id(std::move(i)), currVal(curr) {}
  std::string id;
  OptFlag currVal;
  OptFlag newVal;
  OptStr ipv4Addr;
  OptStr ipv6Addr;
  // Two services with the same Id compare equal even when their flags or addresses differ, so
  // searches by equality find a service by Id alone.
  bool operator==(const JsonPciePortNetSvc& other) const { return id == other.id; }
  // The key table is built once in the .cpp file, and the keys are written in the order the table
  // lists them.
  static const FieldList<JsonPciePortNetSvc>& fields();
};

// PCIe link statistics of a phy; every counter is decimal text.
class JsonPciePhyPciStats : public Rec<JsonPciePhyPciStats, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  // These counters are OptStr, and the string codec rejects JSON numbers, so a counter sent as a
  // bare number makes the whole record fail to decode.
  OptStr lastReset, tlpPostedIn, tlpPostedOut, tlpNonPostedIn, tlpNonPostedOut, tlpCompIn,
      tlpCompOut, latencyTlpMax, latencyTlpLast, errUnsuppReq, errEcrc, errMalformedTlp,
      errRcvOverflow, errCompleterAbort, errPoisonedTlp, errSurpriseDown, errDataLink,
      errReplayTimeout, errBadDllp, errBadTlp, errNak, errReceiver, errRcvFatalMsg,
      errRcvNonFatalMsg, errRcvCorrectMsg;
  static const FieldList<JsonPciePhyPciStats>& fields();
};

// Fibre Channel link statistics of a phy; every counter is decimal text.
class JsonPciePhyFcStats : public Rec<JsonPciePhyFcStats, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  OptStr linkFailErrors, lossOfSignal, lossOfSync, primitiveSeqErrors, primitiveSeqEventTimeouts,
      crcErrors, invalidTxWords, elasticBufOverruns, arbitrationTimeouts, advertisedRxBbCredit,
      currentRxBbCredit, advertisedTxBbCredit, currentTxBbCredit, nosEvents, lipEvents, txBytes,
      rxBytes, txFrames, rxFrames;
  static const FieldList<JsonPciePhyFcStats>& fields();
};

// SAS link statistics of a phy; every counter is decimal text.
class JsonPciePhySasStats : public Rec<JsonPciePhySasStats, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  OptStr invalidDwords, disparityErrors, lossOfDwordSync, phyResetErrors, crcErrors,
      broadcastChanges, linkChanges;
  static const FieldList<JsonPciePhySasStats>& fields();
};

// Readings of one lane of a connector's transceiver.
class JsonConnChannel : public Rec<JsonConnChannel, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  // The integer codec truncates toward zero: a lane sent as 2.9 reads as 2, and a string such as
  // "2" fails to decode.
  OptInt id;
  // The real codec accepts any JSON number, integer or not.
  OptReal rxPower, txPower, txBias;
  static const FieldList<JsonConnChannel>& fields();
};

// ---- Resources --------------------------------------------------------------------------------
// Constructors take (id, url), in that order.

class JsonPciePort : public Rec<JsonPciePort, JsonRsrc>, public JsonDiagIssues {
 public:
  JsonPciePort();
  JsonPciePort(std::string id, std::string url);

  std::optional<JsonPcieDiscMethod> discMethod;
  std::optional<JsonPcieProtocol> protocol;
  OptStr portAddr, nodeAddr, symbolicName;
  OptInt numDevices;
  OptStr portState;
  // portState holds the text and portStateNum the integer from its table. A number outside {0, 4,
  // 5} fails the decode of the whole port.
  std::optional<JsonPciePortState> portStateNum;
  OptStr discoveryState;
  std::optional<JsonPciePortDiscState> discoveryStateNum;
  OptStr linkRate, maxHwLinkRate, minHwLinkRate, maxProgLinkRate, minProgLinkRate;
  OptStr linkSpeed, maxHwLinkSpeed, minHwLinkSpeed, maxProgLinkSpeed, minProgLinkSpeed;
  OptFlag initiatorModeEnabled, targetModeEnabled, initiatorModeSupported, targetModeSupported;
  OptFlag scsiInitiator, nvmeInitiator, scsiTarget, nvmeTarget;
  // A nullopt list is absent and not written, while an engaged empty vector is written as []
  // unless minimize has reset it.
  RecList<JsonParam> parameters;
  std::shared_ptr<JsonProfileSts> profileSts;
  OptReal phyMask;
  OptInt phyBias;
  OptReal connectorMask;
  OptStr topology;
  OptInt fcPortId;
  OptFlag npivSupported, npivEnabled;
  OptInt phyId, pciPort;
  OptInt linkWidth, maxHwLinkWidth, minHwLinkWidth, maxProgLinkWidth, minProgLinkWidth;
  OptStr portType, interfaceName, interfaceFlags, ipv4Addr, ipv6Addr;
  RecList<JsonPciePortNetSvc> netServices;
  OptStr interfaceDesc;
  std::optional<JsonPcieAdapType> adapterType;
  OptStr mfrDeviceId, pnpDeviceId;

  // Keeps only the network services with a current value, then trims empty lists.
  void minimize() override;
  // A port without an Id prints as "Port " followed by nothing.
  std::string toString() const { return "Port " + id.value_or(""); }
  static const FieldList<JsonPciePort>& fields();
};

class JsonPciePhy : public Rec<JsonPciePhy, JsonRsrc>, public JsonDiagIssues {
 public:
  JsonPciePhy() = default;
  // The section takes (id, url), but the base constructor receives them as (url, id), so swapping
  // these arguments would store the URL as the Id.
  JsonPciePhy(std::string id, std::string url) : Rec(std::move(url), std::move(id)) {}

  std::optional<JsonPcieDiscMethod> discMethod;
  std::optional<JsonPcieProtocol> protocol;
  OptStr portAddr, nodeAddr, attachedPortAddr, attachedNodeAddr;
  OptStr phyState;
  std::optional<JsonPciePhyState> phyStateNum;
  OptStr discoveryState;
  std::optional<JsonPciePhyDiscState> discoveryStateNum;
  OptStr linkRate, maxHwLinkRate, minHwLinkRate, maxProgLinkRate, minProgLinkRate;
  OptStr linkSpeed, maxHwLinkSpeed, minHwLinkSpeed, maxProgLinkSpeed, minProgLinkSpeed;
  OptFlag initiatorModeEnabled, targetModeEnabled;
  OptFlag scsiInitiator, nvmeInitiator, scsiTarget, nvmeTarget;
  // A null action is treated as absent and its key is left out of the written body.
  std::shared_ptr<JsonAction> resetStats;
  OptFlag smpInitiator, sspInitiator, stpInitiator, sataInitiator;
  OptFlag smpTarget, sspTarget, stpTarget, sataTarget;
  OptFlag sataPortSelector;
  OptInt sasPort, attachedPhyId;
  OptStr identifyFrame, attachedIdentifyFrame, attachedDthFis;
  // The statistics records do not trim on write, so a present statistics object is written with
  // whatever counters it holds.
  std::shared_ptr<JsonPciePhySasStats> sasStats;
  OptInt trunkingPortCount;
  OptFlag npivEnabled;
  OptStr topology;
  OptInt fcPortId;
  OptStr serviceParameters, attachedServiceParameters;
  std::shared_ptr<JsonPciePhyFcStats> fcStats;
  OptInt pciPort, targetId;
  OptInt linkWidth, maxHwLinkWidth, minHwLinkWidth, maxProgLinkWidth, minProgLinkWidth;
  OptStr portType;
  std::shared_ptr<JsonPciePhyPciStats> pciStats;
  std::shared_ptr<JsonPciePhyNetStats> netStats;
  OptStr interfaceName, interfaceDesc;
  std::optional<JsonPcieAdapType> adapterType;
  OptStr mfrDeviceId, pnpDeviceId;

  // A phy without an Id prints as "PHY " followed by nothing.
  std::string toString() const { return "PHY " + id.value_or(""); }
  static const FieldList<JsonPciePhy>& fields();
};

class JsonPcieConn : public Rec<JsonPcieConn, JsonRsrc> {
 public:
  JsonPcieConn() = default;
  // The base constructor receives the URL first, the same order as in JsonPciePhy.
  JsonPcieConn(std::string id, std::string url) : Rec(std::move(url), std::move(id)) {}

  std::optional<JsonPcieDiscMethod> discMethod;
  OptStr name, description, type, mgtStatus, vendor, revision, serialNumber, product;
  OptStr compliance, wavelength, mfgDate;
  OptInt vendorOui, cableLength, bitRate, temperature, mgtFlags;
  OptReal voltage;
  OptStr baseId, extId;
  RecList<JsonConnChannel> channels;
  std::shared_ptr<JsonMlxLinkOpInfo> mlxOpInfo;
  // Decoding rejects null array elements and non-string entries. nullopt means absent, while an
  // empty vector is written as [].
  std::optional<std::vector<std::string>> cableSpeeds;
  // The map keeps the keys in the order they were read, and every value must be a JSON string.
  std::optional<nlohmann::ordered_map<std::string, std::string>> cableLengths;
  std::optional<std::vector<std::string>> linkSpeeds;
  OptStr interfaceName, interfaceDesc;
  std::optional<JsonPcieAdapType> adapterType;
  OptStr mfrDeviceId, pnpDeviceId;

  // ("Description", or "Connector") + " " + ("Name", or "Id").
  std::string toString() const;
  static const FieldList<JsonPcieConn>& fields();
};

// One adapter function, addressed as .../PcieFunctions/<id>.
class JsonPcieFunc : public Rec<JsonPcieFunc, JsonRsrc>, public JsonDiagIssues {
 public:
  JsonPcieFunc();
  JsonPcieFunc(std::string id, std::string url);

  std::shared_ptr<JsonFlashMgt> flashMgt;
  OptFlag deleteOnSave;
  std::optional<JsonPcieProtocol> protocol;
  std::optional<JsonPcieAdapType> adapterType;
  std::optional<JsonPcieDiscMethod> discMethod;
  OptStr modelName, modelNameShort, nodeAddr, osDevName, serialNumber;
  OptStr driverName, driverVersion, fwVersion, flashVersion, controllerState, locateStatus;
  std::shared_ptr<JsonAction> locateBeacon;
  OptFlag direct2Gpu, writeStop, writeStopCfg;
  OptInt boardId, pciVenId, pciDevId, pciSsVenId, pciSsDevId;
  OptInt pciDomain, pciBus, pciDevice, pciFunction, pciClassCode, pciRevId;
  OptInt pciCurrLinkWidth, pciMaxLinkWidth, pciCurrLinkSpeed, pciMaxLinkSpeed;
  OptStr pciCurrLinkRate, pciMaxLinkRate, interruptMode;
  OptInt msiVectors, msiIoVectors, tbtCurrUpLinkSpeed, tbtCurrUpLinkWidth;
  OptFlag sriovVf;
  OptInt sriovVfNum, srioVpfNum, sriovVfCntCurr, sriovVfCntMax;
  RecList<JsonParam> parameters;
  RecList<JsonTempSensor> tempSensors;
  RecList<JsonPciePort> ports;
  RecList<JsonPciePhy> phys;
  RecList<JsonPcieConn> connectors;
  std::shared_ptr<JsonProfileSts> profileSts;
  OptStr permMacAddr, currMacAddr, interfaceName, interfaceDesc, mfrDeviceId, pnpDeviceId;
  // A null pointer is absent; a present collection is written through its own toJson.
  std::shared_ptr<JsonStorageTargCollection> storageTargets;

  // One of the maker's supported adapters: it has an adapter type.
  bool isTarvikSupp() const { return adapterType.has_value(); }
  // A storage adapter: anything but the network adapter types (no type counts as storage).
  bool isStorage() const;
  static const FieldList<JsonPcieFunc>& fields();
};

// Inherits the base collection's constructors; its members are JsonPcieFunc resources.
class JsonPcieFuncCollection
    : public JsonRsrcCollection<JsonPcieFuncCollection, JsonRsrc, JsonPcieFunc> {
 public:
  using JsonRsrcCollection::JsonRsrcCollection;
};

}  // namespace orv
