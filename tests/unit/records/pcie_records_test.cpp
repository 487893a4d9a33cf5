/*
 * Checks that the PCIe function, port, PHY and connector records write to JSON and read back
 * exactly as the golden fixture files show. It also covers the rules the records keep while
 * writing: which lists and collections are dropped, and which net services survive. Further tests
 * cover collection duplicates, the adapter-kind predicates, number conversions and the text forms.
 * Each fill function sets a record's keys. The golden test prints the built record, compares it
 * with the fixture, then decodes the fixture and prints it again, so the writer and the reader
 * must agree key for key. Malformed inputs must throw DecodeError.
 */
#include "records/pcie_records.h"
#include "support/fixture_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "records/netstat_records.h"
#include "records/settings_records.h"

namespace orv {
namespace {

// Base URL of function "3". The nested port, PHY, connector and action URLs are built by appending
// to it, so every URL in the fixtures shares this prefix.
const std::string kFunc = "/api/v1/Systems/srv7/PcieFunctions/3";

// The golden test treats an empty result as a failure, so an unread fixture cannot pass by
// matching empty output.
std::string pcieFixture(const std::string& name) { return test::readFixture("records/pcie", name); }

// REST bodies are indented by one blank per level.
using test::pretty;

// Every key of each record, with values that tell the keys apart.
void fillFunction(JsonPcieFunc& r) {
  // The flash management action nests its own URL under the function, the same way the nested
  // records below do.
  r.flashMgt = std::make_shared<JsonFlashMgt>(std::vector{JsonActionCmd::update}, "bin",
                                              kFunc + "/FlashManagement");
  // Each record gets its own status text, severity or diagnostic key, so the fixtures show that
  // these nested lists are written per record.
  r.addSts("partial read", JsonStsSev::warning);
  r.diagAdd(std::make_shared<JsonDiagIssue>(JsonDiagKey::pciWidth, "narrow link"));
  // Url and Id from the constructor
  (*r.queryParams)["level"] = {"hw", "all"};
  r.deleteOnSave = false;
  r.protocol = JsonPcieProtocol::pci;
  r.adapterType = JsonPcieAdapType::cna3;
  r.discMethod = JsonPcieDiscMethod::tarvikDriver;
  r.modelName = "modelName";
  r.modelNameShort = "modelNameShort";
  r.nodeAddr = "nodeAddr";
  r.osDevName = "osDevName";
  r.serialNumber = "serialNumber";
  r.driverName = "driverName";
  r.driverVersion = "driverVersion";
  r.fwVersion = "fwVersion";
  r.flashVersion = "flashVersion";
  r.controllerState = "controllerState";
  r.locateStatus = "locateStatus";
  r.locateBeacon = std::make_shared<JsonAction>(
      kFunc + "/LocateBeacon", std::vector{JsonActionCmd::start, JsonActionCmd::stop});
  r.direct2Gpu = false;
  r.writeStop = true;
  r.writeStopCfg = false;
  // The numeric fields get distinct ascending values, so a number written under the wrong key
  // shows up as a fixture mismatch rather than passing silently.
  r.boardId = 26;
  r.pciVenId = 27;
  r.pciDevId = 28;
  r.pciSsVenId = 29;
  r.pciSsDevId = 30;
  r.pciDomain = 31;
  r.pciBus = 32;
  r.pciDevice = 33;
  r.pciFunction = 34;
  r.pciClassCode = 35;
  r.pciRevId = 36;
  r.pciCurrLinkWidth = 37;
  r.pciMaxLinkWidth = 38;
  r.pciCurrLinkSpeed = 39;
  r.pciMaxLinkSpeed = 40;
  r.pciCurrLinkRate = "pciCurrLinkRate";
  r.pciMaxLinkRate = "pciMaxLinkRate";
  r.interruptMode = "interruptMode";
  r.msiVectors = 44;
  r.msiIoVectors = 45;
  r.tbtCurrUpLinkSpeed = 46;
  r.tbtCurrUpLinkWidth = 47;
  r.sriovVf = true;
  r.sriovVfNum = 49;
  r.srioVpfNum = 50;
  r.sriovVfCntCurr = 51;
  r.sriovVfCntMax = 52;
  // A parameter record from the settings records is given a current value of 8, so the function
  // fixture includes a non-empty parameter list.
  auto param = std::make_shared<JsonParam>(JsonParamType::ethtool, "rx-usecs", "Rx usecs",
                                           JsonParamKeyType::appSaveable, JsonParamValType::dword);
  param->currVal = 8;
  // The constructor creates an empty parameters list, so push_back needs no emplace first.
  r.parameters->push_back(param);
  auto sensor = std::make_shared<JsonTempSensor>();
  sensor->id = 1;
  sensor->temperature = 41;
  // The sensor, port, PHY and connector lists are optional vectors assigned whole. Each nested
  // record carries a URL under kFunc and sets one state field, so its own writer runs inside the
  // function's output.
  r.tempSensors = {sensor};
  auto port = std::make_shared<JsonPciePort>("0", kFunc + "/Ports/0");
  port->portStateNum = JsonPciePortState::online;
  r.ports = {port};
  auto phy = std::make_shared<JsonPciePhy>("0", kFunc + "/Phys/0");
  phy->phyStateNum = JsonPciePhyState::linkUp;
  r.phys = {phy};
  auto conn = std::make_shared<JsonPcieConn>("0", kFunc + "/Connectors/0");
  conn->name = "1";
  r.connectors = {conn};
  r.profileSts = std::make_shared<JsonProfileSts>();
  r.profileSts->isChanged = false;
  r.profileSts->rebootRequired = true;
  r.permMacAddr = "permMacAddr";
  r.currMacAddr = "currMacAddr";
  r.interfaceName = "interfaceName";
  r.interfaceDesc = "interfaceDesc";
  r.mfrDeviceId = "mfrDeviceId";
  r.pnpDeviceId = "pnpDeviceId";
  // A storage collection with a URL is written. FunctionTrimming shows that one built with nullopt
  // is dropped.
  r.storageTargets = std::make_shared<JsonStorageTargCollection>(kFunc + "/StorageTargets");
}

// The port record gets a diagnostic issue but no status entry, unlike the function and the PHY.
void fillPort(JsonPciePort& r) {
  r.diagAdd(std::make_shared<JsonDiagIssue>(JsonDiagKey::overTemp, "hot"));
  r.discMethod = JsonPcieDiscMethod::sysfs;
  r.protocol = JsonPcieProtocol::fc;
  r.portAddr = "portAddr";
  r.nodeAddr = "nodeAddr";
  r.symbolicName = "symbolicName";
  r.numDevices = 9;
  r.portState = "portState";
  r.portStateNum = JsonPciePortState::offline;
  r.discoveryState = "discoveryState";
  r.discoveryStateNum = JsonPciePortDiscState::idle;
  r.linkRate = "linkRate";
  r.maxHwLinkRate = "maxHwLinkRate";
  r.minHwLinkRate = "minHwLinkRate";
  r.maxProgLinkRate = "maxProgLinkRate";
  r.minProgLinkRate = "minProgLinkRate";
  r.linkSpeed = "linkSpeed";
  r.maxHwLinkSpeed = "maxHwLinkSpeed";
  r.minHwLinkSpeed = "minHwLinkSpeed";
  r.maxProgLinkSpeed = "maxProgLinkSpeed";
  r.minProgLinkSpeed = "minProgLinkSpeed";
  r.initiatorModeEnabled = true;
  r.targetModeEnabled = false;
  r.initiatorModeSupported = true;
  r.targetModeSupported = false;
  r.scsiInitiator = true;
  r.nvmeInitiator = false;
  r.scsiTarget = true;
  r.nvmeTarget = false;
  r.profileSts = std::make_shared<JsonProfileSts>();
  r.profileSts->rebootRequired = false;
  // phyMask and connectorMask get fractional values so the fixture proves they are kept as
  // doubles; the integer fields stay whole.
  r.phyMask = 33.5;
  r.phyBias = 34;
  r.connectorMask = 35.5;
  r.topology = "topology";
  r.fcPortId = 37;
  r.npivSupported = true;
  r.npivEnabled = false;
  r.phyId = 40;
  r.pciPort = 41;
  r.linkWidth = 42;
  r.maxHwLinkWidth = 43;
  r.minHwLinkWidth = 44;
  r.maxProgLinkWidth = 45;
  r.minProgLinkWidth = 46;
  r.portType = "portType";
  r.interfaceName = "interfaceName";
  r.interfaceFlags = "interfaceFlags";
  r.ipv4Addr = "ipv4Addr";
  r.ipv6Addr = "ipv6Addr";
  // This service has a current value (true) plus an IPv4 address. It is the only net service that
  // reaches port.json.
  auto iscsi = std::make_shared<JsonPciePortNetSvc>("iscsi", true);
  iscsi->ipv4Addr = "10.0.0.2";
  r.netServices->push_back(iscsi);
  r.netServices->push_back(
      std::make_shared<JsonPciePortNetSvc>("nfs"));  // no current value: dropped
  r.interfaceDesc = "interfaceDesc";
  r.adapterType = JsonPcieAdapType::cna4;
  r.mfrDeviceId = "mfrDeviceId";
  r.pnpDeviceId = "pnpDeviceId";
}

// The PHY is given the SAS, FC and PCI statistics blocks all at once, whatever its protocol, so
// one fixture covers every statistics key.
void fillPhy(JsonPciePhy& r) {
  r.addSts("stale counters", JsonStsSev::info);
  r.diagAdd(std::make_shared<JsonDiagIssue>(JsonDiagKey::pciSpeed, "slow link"));
  r.discMethod = JsonPcieDiscMethod::powerShell;
  r.protocol = JsonPcieProtocol::sas;
  r.portAddr = "portAddr";
  r.nodeAddr = "nodeAddr";
  r.attachedPortAddr = "attachedPortAddr";
  r.attachedNodeAddr = "attachedNodeAddr";
  r.phyState = "phyState";
  r.phyStateNum = JsonPciePhyState::noCable;
  r.discoveryState = "discoveryState";
  r.discoveryStateNum = JsonPciePhyDiscState::disByErr;
  r.linkRate = "linkRate";
  r.maxHwLinkRate = "maxHwLinkRate";
  r.minHwLinkRate = "minHwLinkRate";
  r.maxProgLinkRate = "maxProgLinkRate";
  r.minProgLinkRate = "minProgLinkRate";
  r.linkSpeed = "linkSpeed";
  r.maxHwLinkSpeed = "maxHwLinkSpeed";
  r.minHwLinkSpeed = "minHwLinkSpeed";
  r.maxProgLinkSpeed = "maxProgLinkSpeed";
  r.minProgLinkSpeed = "minProgLinkSpeed";
  r.initiatorModeEnabled = false;
  r.targetModeEnabled = true;
  r.scsiInitiator = false;
  r.nvmeInitiator = true;
  r.scsiTarget = false;
  r.nvmeTarget = true;
  r.resetStats =
      std::make_shared<JsonAction>(kFunc + "/Phys/2/ResetStats", std::vector{JsonActionCmd::reset});
  r.smpInitiator = true;
  r.sspInitiator = false;
  r.stpInitiator = true;
  r.sataInitiator = false;
  r.smpTarget = true;
  r.sspTarget = false;
  r.stpTarget = true;
  r.sataTarget = false;
  r.sataPortSelector = true;
  r.sasPort = 41;
  r.attachedPhyId = 42;
  r.identifyFrame = "identifyFrame";
  r.attachedIdentifyFrame = "attachedIdentifyFrame";
  r.attachedDthFis = "attachedDthFis";
  // The counters are set as text; DecodingFailures rejects a SAS counter given as a number.
  r.sasStats = std::make_shared<JsonPciePhySasStats>();
  r.sasStats->invalidDwords = "invalidDwords";
  r.sasStats->disparityErrors = "disparityErrors";
  r.sasStats->lossOfDwordSync = "lossOfDwordSync";
  r.sasStats->phyResetErrors = "phyResetErrors";
  r.sasStats->crcErrors = "crcErrors";
  r.sasStats->broadcastChanges = "broadcastChanges";
  r.sasStats->linkChanges = "linkChanges";
  r.trunkingPortCount = 47;
  r.npivEnabled = true;
  r.topology = "topology";
  r.fcPortId = 50;
  r.serviceParameters = "serviceParameters";
  r.attachedServiceParameters = "attachedServiceParameters";
  r.fcStats = std::make_shared<JsonPciePhyFcStats>();
  r.fcStats->linkFailErrors = "linkFailErrors";
  r.fcStats->lossOfSignal = "lossOfSignal";
  r.fcStats->lossOfSync = "lossOfSync";
  r.fcStats->primitiveSeqErrors = "primitiveSeqErrors";
  r.fcStats->primitiveSeqEventTimeouts = "primitiveSeqEventTimeouts";
  r.fcStats->crcErrors = "crcErrors";
  r.fcStats->invalidTxWords = "invalidTxWords";
  r.fcStats->elasticBufOverruns = "elasticBufOverruns";
  r.fcStats->arbitrationTimeouts = "arbitrationTimeouts";
  r.fcStats->advertisedRxBbCredit = "advertisedRxBbCredit";
  r.fcStats->currentRxBbCredit = "currentRxBbCredit";
  r.fcStats->advertisedTxBbCredit = "advertisedTxBbCredit";
  r.fcStats->currentTxBbCredit = "currentTxBbCredit";
  r.fcStats->nosEvents = "nosEvents";
  r.fcStats->lipEvents = "lipEvents";
  r.fcStats->txBytes = "txBytes";
  r.fcStats->rxBytes = "rxBytes";
  r.fcStats->txFrames = "txFrames";
  r.fcStats->rxFrames = "rxFrames";
  r.pciPort = 54;
  r.targetId = 55;
  r.linkWidth = 56;
  r.maxHwLinkWidth = 57;
  r.minHwLinkWidth = 58;
  r.maxProgLinkWidth = 59;
  r.minProgLinkWidth = 60;
  r.portType = "portType";
  r.pciStats = std::make_shared<JsonPciePhyPciStats>();
  r.pciStats->lastReset = "lastReset";
  r.pciStats->tlpPostedIn = "tlpPostedIn";
  r.pciStats->tlpPostedOut = "tlpPostedOut";
  r.pciStats->tlpNonPostedIn = "tlpNonPostedIn";
  r.pciStats->tlpNonPostedOut = "tlpNonPostedOut";
  r.pciStats->tlpCompIn = "tlpCompIn";
  r.pciStats->tlpCompOut = "tlpCompOut";
  r.pciStats->latencyTlpMax = "latencyTlpMax";
  r.pciStats->latencyTlpLast = "latencyTlpLast";
  r.pciStats->errUnsuppReq = "errUnsuppReq";
  r.pciStats->errEcrc = "errEcrc";
  r.pciStats->errMalformedTlp = "errMalformedTlp";
  r.pciStats->errRcvOverflow = "errRcvOverflow";
  r.pciStats->errCompleterAbort = "errCompleterAbort";
  r.pciStats->errPoisonedTlp = "errPoisonedTlp";
  r.pciStats->errSurpriseDown = "errSurpriseDown";
  r.pciStats->errDataLink = "errDataLink";
  r.pciStats->errReplayTimeout = "errReplayTimeout";
  r.pciStats->errBadDllp = "errBadDllp";
  r.pciStats->errBadTlp = "errBadTlp";
  r.pciStats->errNak = "errNak";
  r.pciStats->errReceiver = "errReceiver";
  r.pciStats->errRcvFatalMsg = "errRcvFatalMsg";
  r.pciStats->errRcvNonFatalMsg = "errRcvNonFatalMsg";
  r.pciStats->errRcvCorrectMsg = "errRcvCorrectMsg";
  r.netStats = std::make_shared<JsonPciePhyNetStats>();
  r.netStats->timeSinceLastReset = "12 s";
  // rxQueues is emplaced empty, so the net statistics carry a present but empty queue value.
  r.netStats->rxQueues.emplace();
  r.interfaceName = "interfaceName";
  r.interfaceDesc = "interfaceDesc";
  r.adapterType = JsonPcieAdapType::sashba2;
  r.mfrDeviceId = "mfrDeviceId";
  r.pnpDeviceId = "pnpDeviceId";
}

// The connector sets both text and numeric vendor data. voltage, rxPower, txPower and txBias take
// fractional or negative values to check that doubles round-trip.
void fillConnector(JsonPcieConn& r) {
  r.discMethod = JsonPcieDiscMethod::systemProfiler;
  r.name = "name";
  r.description = "description";
  r.type = "type";
  r.mgtStatus = "mgtStatus";
  r.vendor = "vendor";
  r.revision = "revision";
  r.serialNumber = "serialNumber";
  r.product = "product";
  r.compliance = "compliance";
  r.wavelength = "wavelength";
  r.mfgDate = "mfgDate";
  r.vendorOui = 15;
  r.cableLength = 16;
  r.bitRate = 17;
  r.temperature = 18;
  r.mgtFlags = 19;
  r.voltage = 20.5;
  r.baseId = "baseId";
  r.extId = "extId";
  auto lane = std::make_shared<JsonConnChannel>();
  lane->id = 0;
  lane->rxPower = -2.5;
  lane->txPower = -1.25;
  lane->txBias = 6.5;
  // The second channel sets only its id, so the fixture also covers a channel whose power fields
  // are absent.
  auto lane1 = std::make_shared<JsonConnChannel>();
  lane1->id = 1;
  r.channels = {lane, lane1};
  r.mlxOpInfo = std::make_shared<JsonMlxLinkOpInfo>();
  r.mlxOpInfo->fec = "RS";
  r.mlxOpInfo->speed = "100G";
  r.cableSpeeds = {"25G", "100G"};
  // cableLengths maps names to text. DecodingFailures shows that a number in this map is rejected.
  r.cableLengths.emplace();
  (*r.cableLengths)["OM3"] = "70 m";
  (*r.cableLengths)["Copper"] = "3 m";
  r.linkSpeeds.emplace();  // present and empty: written
  r.interfaceName = "interfaceName";
  r.interfaceDesc = "interfaceDesc";
  r.adapterType = JsonPcieAdapType::sashba6;
  r.mfrDeviceId = "mfrDeviceId";
  r.pnpDeviceId = "pnpDeviceId";
}

using test::recordDecoder;

// Each case pairs a fixture file with a builder and a decoder. The build must print exactly the
// fixture, and decoding the fixture must print it again.
TEST(PcieRecords, GoldenRecordsWriteAndDecodeBack) {
  struct Case {
    const char* file;
    std::function<std::shared_ptr<JsonData>()> build;
    std::function<std::shared_ptr<JsonData>(const Json&)> decode;
  } cases[] = {
      {"function.json",
       [] {
         // Id "3" matches the last segment of kFunc, so the record's own Url and Id agree with the
         // nested URLs.
         auto r = std::make_shared<JsonPcieFunc>("3", kFunc);
         fillFunction(*r);
         return r;
       },
       recordDecoder<JsonPcieFunc>()},
      {"port.json",
       [] {
         auto r = std::make_shared<JsonPciePort>("1", kFunc + "/Ports/1");
         fillPort(*r);
         return r;
       },
       recordDecoder<JsonPciePort>()},
      {"phy.json",
       [] {
         auto r = std::make_shared<JsonPciePhy>("2", kFunc + "/Phys/2");
         fillPhy(*r);
         return r;
       },
       recordDecoder<JsonPciePhy>()},
      {"connector.json",
       [] {
         auto r = std::make_shared<JsonPcieConn>("0", kFunc + "/Connectors/0");
         fillConnector(*r);
         return r;
       },
       recordDecoder<JsonPcieConn>()},
  };
  for (const auto& c : cases) {
    const std::string expect = pcieFixture(c.file);
    // ASSERT returns from the whole test, so one missing fixture also skips the cases after it.
    ASSERT_FALSE(expect.empty()) << c.file;
    EXPECT_EQ(pretty(*c.build()), expect) << c.file;
    // The decoder reads the fixture text, not the built record, so a field the writer emits but
    // the reader ignores fails this second comparison.
    auto decoded = c.decode(Json::parse(expect));
    EXPECT_EQ(pretty(*decoded), expect) << c.file << " decoded back";
  }
}

// A freshly built function holds empty parameters, diagnostics and query map. The first dump shows
// that these are dropped while an emplaced empty Ports list is kept.
TEST(PcieRecords, FunctionTrimming) {
  JsonPcieFunc f("4", "/f/4");
  f.ports.emplace();
  f.storageTargets = std::make_shared<JsonStorageTargCollection>(std::nullopt);
  // Empty "Parameters", "DiagIssues", "QueryParams" and an empty collection are dropped; the
  // empty port list is written.
  EXPECT_EQ(f.toJson().dump(), R"({"Url":"/f/4","Id":"4","Ports":[]})");
  // toJson changes the record itself: the empty lists and the collection without a URL are reset
  // to absent, not just left out of the output.
  EXPECT_FALSE(f.parameters);
  EXPECT_FALSE(f.storageTargets);

  // Once the collection has a URL it is written holding only that URL. The empty lists appear in
  // the writer's fixed key order, not the order they were set in.
  f.storageTargets = std::make_shared<JsonStorageTargCollection>("/f/4/StorageTargets");
  f.tempSensors.emplace();
  f.phys.emplace();
  f.connectors.emplace();
  EXPECT_EQ(f.toJson().dump(),
            R"({"Url":"/f/4","Id":"4","TempSensors":[],"Ports":[],"Phys":[],"Connectors":[],)"
            R"("StorageTargets":{"Url":"/f/4/StorageTargets"}})");
}

// Decoding keeps the record sparse. Missing lists and Id stay absent, and the unknown "Unknown"
// key is ignored, so the output holds only Url.
TEST(PcieRecords, DecodedFunctionLeavesMissingListsAbsent) {
  auto f = JsonPcieFunc::fromJson(Json::parse(R"({"Url":"/f/1","Unknown":[1,2]})"));
  EXPECT_FALSE(f->parameters);
  EXPECT_FALSE(f->diagIssues);
  EXPECT_FALSE(f->queryParams);
  EXPECT_FALSE(f->id);
  EXPECT_EQ(f->toJson().dump(), R"({"Url":"/f/1"})");
  // The constructor, unlike fromJson, creates the parameters, diagnostics and query containers
  // present and empty.
  JsonPcieFunc made("1", "/f/1");
  ASSERT_TRUE(made.parameters && made.diagIssues && made.queryParams);
  EXPECT_TRUE(made.parameters->empty());
}

// While writing, the port keeps only the net services that have a current value.
TEST(PcieRecords, PortKeepsOnlyNetServicesWithCurrentValue) {
  JsonPciePort p("0", "/p/0");
  p.netServices->push_back(std::make_shared<JsonPciePortNetSvc>("iscsi", true));
  p.netServices->push_back(std::make_shared<JsonPciePortNetSvc>("nfs"));
  // The list is copied before toJson because writing changes p.netServices. The copy's two entries
  // confirm what was pushed in.
  auto before = *p.netServices;
  EXPECT_EQ(p.toJson().dump(),
            R"({"Url":"/p/0","Id":"0","NetServices":[{"Id":"iscsi","CurrVal":true}]})");
  EXPECT_EQ(before.size(), 2u);

  JsonPciePort q("1", "/p/1");
  q.netServices->push_back(std::make_shared<JsonPciePortNetSvc>("nfs"));
  q.netServices->push_back(std::make_shared<JsonPciePortNetSvc>("smb"));
  // When no service has a current value, the key is omitted and the list itself is reset to
  // absent, as the next check shows.
  EXPECT_EQ(q.toJson().dump(), R"({"Url":"/p/1","Id":"1"})");
  EXPECT_FALSE(q.netServices);
}

// Links added with addUrl are written as they stand, including their empty QueryParams, while
// members go through their own trimming.
TEST(PcieRecords, CollectionWritesLinksAsTheyStandAndMembersTrimmed) {
  JsonPcieFuncCollection c("/s/PcieFunctions");
  c.addUrl(std::make_shared<JsonRsrc>("/s/PcieFunctions/3", "3"));
  auto member = std::make_shared<JsonPcieFunc>("4", "/s/PcieFunctions/4");
  member->adapterType = JsonPcieAdapType::sashba4;
  member->ports.emplace();
  c.addMember(member);
  // addMember ignores a second member with an Id already held, even though its URL differs, so
  // only the "/s/PcieFunctions/4" member is written.
  c.addMember(std::make_shared<JsonPcieFunc>("4", "/elsewhere"));  // same id: the first stays
  const std::string expect =
      R"({"Url":"/s/PcieFunctions","Urls":[{"Url":"/s/PcieFunctions/3","Id":"3","QueryParams":{}}],)"
      R"("Members":[{"Url":"/s/PcieFunctions/4","Id":"4","AdapterType":11,"Ports":[]}]})";
  EXPECT_EQ(c.toJson().dump(), expect);
  auto d = JsonPcieFuncCollection::fromJson(Json::parse(expect));
  EXPECT_EQ(d->toJson().dump(), expect);
  // Decoding keeps one member, and its adapter type comes back as the enum, not as the raw number.
  ASSERT_EQ(d->members->size(), 1u);
  EXPECT_EQ(d->members->items()[0]->adapterType, JsonPcieAdapType::sashba4);
}

// The cases map adapter codes to the two predicates. With no AdapterType the function counts as
// storage but not as supported. The listed codes are all supported, and only some of them are
// storage.
TEST(PcieRecords, AdapterKinds) {
  struct Case {
    const char* json;
    bool tarvikSupp, storage;
  } cases[] = {
      {R"({"Url":"/f"})", false, true},
      {R"({"Url":"/f","AdapterType":13})", true, false},
      {R"({"Url":"/f","AdapterType":7})", true, false},
      {R"({"Url":"/f","AdapterType":16})", true, false},
      {R"({"Url":"/f","AdapterType":4})", true, true},
      {R"({"Url":"/f","AdapterType":14.0})", true, true},
  };
  for (const auto& c : cases) {
    auto f = JsonPcieFunc::fromJson(Json::parse(c.json));
    EXPECT_EQ(f->isTarvikSupp(), c.tarvikSupp) << c.json;
    EXPECT_EQ(f->isStorage(), c.storage) << c.json;
  }
}

// On reading, an integer PhyMask becomes a double (written back as 15.0) and NumDevices 2.9 is
// truncated to 2. The output uses the writer's key order, not the input's.
TEST(PcieRecords, NumbersAndTextForms) {
  auto p = JsonPciePort::fromJson(
      Json::parse(R"({"Url":"/p/1","Id":"1","PhyMask":15,"NumDevices":2.9})"));
  EXPECT_EQ(p->phyMask, 15.0);
  EXPECT_EQ(p->numDevices, 2);
  EXPECT_EQ(p->toJson().dump(), R"({"Url":"/p/1","Id":"1","NumDevices":2,"PhyMask":15.0})");
  EXPECT_EQ(p->toString(), "Port 1");
  EXPECT_EQ(JsonPciePhy("2", "/x").toString(), "PHY 2");

  // The connector's text form falls back to "Connector <id>". When name and description are both
  // set it becomes the description followed by the name.
  JsonPcieConn c("0", "/c/0");
  EXPECT_EQ(c.toString(), "Connector 0");
  c.name = "1";
  c.description = "QSFP28";
  EXPECT_EQ(c.toString(), "QSFP28 1");

  // Net service equality compares the Id only, so a service with a current value equals one
  // without.
  EXPECT_EQ(JsonPciePortNetSvc("iscsi", true), JsonPciePortNetSvc("iscsi"));
  EXPECT_FALSE(JsonPciePortNetSvc("iscsi") == JsonPciePortNetSvc("nfs"));
}

// Each malformed input must throw DecodeError. The cases cover codes outside their tables, enum
// names given in the wrong case or form, wrong JSON types, missing Url, Id or Commands, and bad
// nested records inside lists and collections.
TEST(PcieRecords, DecodingFailures) {
  struct Case {
    const char* name;
    const char* json;
    std::function<std::shared_ptr<JsonData>(const Json&)> decode;
  } cases[] = {
      {"adapter type outside table", R"({"Url":"/f","AdapterType":5})", recordDecoder<JsonPcieFunc>()},
      {"adapter type as text", R"({"Url":"/f","AdapterType":"cna3"})", recordDecoder<JsonPcieFunc>()},
      {"protocol by enum name", R"({"Url":"/f","Protocol":"pci"})", recordDecoder<JsonPcieFunc>()},
      {"discovery method case", R"({"Url":"/f","DiscMethod":"TarvikDriver"})",
       recordDecoder<JsonPcieFunc>()},
      {"function without url", R"({"Id":"3"})", recordDecoder<JsonPcieFunc>()},
      {"integer as text", R"({"Url":"/f","PciBus":"3"})", recordDecoder<JsonPcieFunc>()},
      {"flag as number", R"({"Url":"/f","SriovVf":1})", recordDecoder<JsonPcieFunc>()},
      {"nested port without url", R"({"Url":"/f","Ports":[{"Id":"0"}]})", recordDecoder<JsonPcieFunc>()},
      {"nested sensor without id", R"({"Url":"/f","TempSensors":[{"Temperature":3}]})",
       recordDecoder<JsonPcieFunc>()},
      {"ports not a list", R"({"Url":"/f","Ports":{}})", recordDecoder<JsonPcieFunc>()},
      {"port state outside table", R"({"Url":"/p","PortStateNum":2})", recordDecoder<JsonPciePort>()},
      {"port discovery state outside table", R"({"Url":"/p","DiscoveryStateNum":1})",
       recordDecoder<JsonPciePort>()},
      {"net service without id", R"({"Url":"/p","NetServices":[{"CurrVal":true}]})",
       recordDecoder<JsonPciePort>()},
      {"phy mask as text", R"({"Url":"/p","PhyMask":"15"})", recordDecoder<JsonPciePort>()},
      {"phy state outside table", R"({"Url":"/y","PhyStateNum":6})", recordDecoder<JsonPciePhy>()},
      {"counter as number", R"({"Url":"/y","SasStats":{"CrcErrors":5}})", recordDecoder<JsonPciePhy>()},
      {"reset action without commands", R"({"Url":"/y","ResetStats":{"Url":"/y/r"}})",
       recordDecoder<JsonPciePhy>()},
      {"vendor oui as text", R"({"Url":"/c","VendorOui":"17"})", recordDecoder<JsonPcieConn>()},
      {"cable length not text", R"({"Url":"/c","CableLengths":{"OM3":70}})",
       recordDecoder<JsonPcieConn>()},
      {"channel power as text", R"({"Url":"/c","Channels":[{"RxPower":"1"}]})",
       recordDecoder<JsonPcieConn>()},
      {"collection member invalid", R"({"Members":[{"Url":"/f","AdapterType":5}]})",
       recordDecoder<JsonPcieFuncCollection>()},
      {"collection link without url", R"({"Urls":[{"Id":"3"}]})",
       recordDecoder<JsonPcieFuncCollection>()},
  };
  // A case that decodes without throwing, or throws another type, fails under its own name.
  for (const auto& c : cases) {
    EXPECT_THROW(c.decode(Json::parse(c.json)), DecodeError) << c.name;
  }
}

}  // namespace
}  // namespace orv
