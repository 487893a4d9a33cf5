/*
 * Checks the storage and multipath records against golden fixtures and against hand-written JSON.
 * The fill helpers set every field of a target, a logical unit, a director and a path set. The
 * golden test writes each record and compares the text with its fixture, then decodes the fixture
 * and writes it again, so writing and decoding must agree key for key. The other tests pin which
 * empty parts are trimmed from the output, the text form of path sets and paths, how enumerations
 * are read from numbers or text, and that malformed bodies throw DecodeError.
 */
#include "records/storage_records.h"
#include "support/fixture_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "records/settings_records.h"

namespace orv {
namespace {

// The records carry these URLs into their output, so the fixture files must hold these exact
// strings; changing one means rewriting the matching fixture.
const std::string kTarg = "/api/v1/Systems/srv7/PcieFunctions/3/StorageTargets/5";
const std::string kMpd = "/api/v1/Systems/srv7/MpDirectors/0";
// Built from kMpd, so the link that fillDirector adds and the record built in the path set case
// share one URL.
const std::string kPs = kMpd + "/PathSets/1";

// Reads a fixture from the records/storage directory; the golden test refuses an empty result
// before comparing anything.
std::string storageFixture(const std::string& name) { return test::readFixture("records/storage", name); }

// REST bodies are indented by one blank per level.
using test::pretty;

// Every key of each record, with values that tell the keys apart.
void fillTarget(JsonStorageTarg& r) {
  // Strings repeat their field's own name and the numbers differ from field to field, so a key
  // written under another field's name shows up as a fixture mismatch.
  r.storageState = JsonStorageState::present;
  r.portAddr = "portAddr";
  r.nodeAddr = "nodeAddr";
  r.adapPortDesc = "adapPortDesc";
  r.adapPortList = {"0", "1"};
  r.adapPortId = 8;
  r.targetId = 9;
  r.osTargetId = 10;
  r.enclosureTargetId = 11;
  r.enclosureLuId = 12;
  r.enclosureSlot = 13;
  r.loginDate = "loginDate";
  // Each nested part is made here before its fields are set; assigning the new pointer replaces
  // whatever the constructor left in that member.
  r.sasInfo = std::make_shared<JsonStorageSasTarg>();
  // The flags alternate false and true, so two neighbouring flags swapped in the writer or the
  // reader change the output.
  r.sasInfo->smpInitiator = false;
  r.sasInfo->sspInitiator = true;
  r.sasInfo->stpInitiator = false;
  r.sasInfo->sataInitiator = true;
  r.sasInfo->smpTarget = false;
  r.sasInfo->sspTarget = true;
  r.sasInfo->stpTarget = false;
  r.sasInfo->sataTarget = true;
  r.sasInfo->sataPortSelector = false;
  r.sasInfo->linkRate = "linkRate";
  r.sasInfo->linkSpeed = "linkSpeed";
  r.sasInfo->topology = "topology";
  r.sasInfo->phyId = 13;
  r.sasInfo->phyCount = 14;
  r.sasInfo->phyMask = 15;
  r.sasInfo->sasDepth = 16;
  r.sasInfo->slotNumber = 17;
  r.fcInfo = std::make_shared<JsonStorageFcTarg>();
  r.fcInfo->fcpInitiator = false;
  r.fcInfo->fcNvmeInitiator = true;
  r.fcInfo->fcpTarget = false;
  r.fcInfo->fcNvmeTarget = true;
  r.fcInfo->fcPortId = 5;
  r.fcInfo->maxFrameSize = 6;
  r.pcieInfo = std::make_shared<JsonStoragePcieTarg>();
  r.pcieInfo->phyId = 1;
  r.pcieInfo->controllerId = 2;
  r.pcieInfo->controllerType = 3;
  r.pcieInfo->slotNumber = 4;
  r.pcieInfo->pciBus = 5;
  r.pcieInfo->pciDevice = 6;
  r.pcieInfo->pciFunction = 7;
  r.pcieInfo->pciVenId = 8;
  r.pcieInfo->pciSsVenId = 9;
  r.pcieInfo->pciLocation = "pciLocation";
  r.pcieInfo->devType = "devType";
  r.pcieInfo->subsysNqn = "subsysNqn";
  r.pcieInfo->modelNumber = "modelNumber";
  r.pcieInfo->serialNumber = "serialNumber";
  r.pcieInfo->fwRevision = "fwRevision";
  r.pcieInfo->nvmeVersion = std::make_shared<JsonNvmeVersion>();
  r.pcieInfo->nvmeVersion->major = 1;
  r.pcieInfo->nvmeVersion->minor = 4;
  r.pcieInfo->nvmeVersion->patch = 0;
  // The collection holds its own URL and one link, to logical unit 0, the URL that the
  // logical-unit case also builds its record with.
  r.logicalUnits = std::make_shared<JsonStorageLuCollection>(kTarg + "/LogicalUnits");
  r.logicalUnits->addUrl(std::make_shared<JsonRsrc>(kTarg + "/LogicalUnits/0", "0"));
  r.attachedInitiators =
      std::make_shared<JsonStorageTargCollection>(std::nullopt);  // not trimmed away by the target
}

void fillLogicalUnit(JsonStorageLu& r) {
  // notPresent here and active on the nested target below, so the two state fields cannot be
  // confused in the output.
  r.storageState = JsonStorageState::notPresent;
  r.luId = 4;
  r.deviceType = 5;
  r.blockSize = 6;
  r.formatProgress = 7;
  r.ssd = true;
  r.vendorId = "vendorId";
  r.productId = "productId";
  r.revision = "revision";
  r.serialNumber = "serialNumber";
  r.deviceTypeDesc = "deviceTypeDesc";
  r.blockCount = "blockCount";
  r.capacity = "capacity";
  r.osDevName = "osDevName";
  r.luStatus = "luStatus";
  r.cleaningRequired = true;
  r.tapeDriveCmdStatus = "tapeDriveCmdStatus";
  r.tapeDriveCmdStartTime = "tapeDriveCmdStartTime";
  r.tapeCartridge = std::make_shared<JsonStorageTapeCartridge>();
  r.tapeCartridge->type = "type";
  r.tapeCartridge->barcode = "barcode";
  r.tapeCartridge->vendor = "vendor";
  r.tapeCartridge->serialNumber = "serialNumber";
  r.tapeCartridge->loadCount = "loadCount";
  r.tapeCartridge->lifetimeWrittenMB = "lifetimeWrittenMB";
  r.tapeCartridge->lifetimeReadMB = "lifetimeReadMB";
  // devStats and dataCompression are pushed onto without being created, so the constructor must
  // provide these lists; the trimming test shows them written as empty arrays.
  r.devStats->push_back(std::make_shared<JsonStorageLogEntry>("Total load count", "17"));
  // WriteReadErrors, TapeAlertFlags: empty from the constructor
  r.dataCompression->push_back(std::make_shared<JsonStorageLogEntry>("Ratio", "2.1"));
  // The logical unit embeds a whole target record, with its own Id, URL and state, besides the
  // plain targUrl string.
  r.target = std::make_shared<JsonStorageTarg>("5", kTarg);
  r.target->storageState = JsonStorageState::active;
  r.targUrl = "targUrl";
}

void fillDirector(JsonMpDirector& r) {
  // diagAdd puts one diagnostic issue on the director, so the fixture holds a non-empty issue
  // list.
  r.diagAdd(std::make_shared<JsonDiagIssue>(JsonDiagKey::mpPsStatus, "Path set degraded"));
  r.modelName = "modelName";
  r.nodeAddr = "nodeAddr";
  r.driverName = "driverName";
  r.driverVersion = "driverVersion";
  r.isVirtual = true;
  r.numBusses = 9;
  r.numTargsPerBus = 10;
  r.numTargets = 11;
  r.numUnitsPerTarg = 12;
  // Each action holds its URL and the commands it accepts; DecodingFailures shows that a Rescan
  // without commands does not decode.
  r.rescan = std::make_shared<JsonAction>(kMpd + "/Rescan", std::vector{JsonActionCmd::start});
  r.configuration =
      std::make_shared<JsonAction>(kMpd + "/Configuration", std::vector{JsonActionCmd::save});
  // The path set collection holds only a link to kPs, not the path set record itself.
  r.pathSets = std::make_shared<JsonMpPathSetCollection>(kMpd + "/PathSets");
  r.pathSets->addUrl(std::make_shared<JsonRsrc>(kPs, "1"));
}

void fillPathSet(JsonMpPathSet& r) {
  r.busNumber = 3;
  r.busTarget = 4;
  r.targetId = 5;
  r.luId = 6;
  r.virtTargetId = 7;
  r.virtLuId = 8;
  r.pathCount = 9;
  r.isPersistent = true;
  r.isOemConfigurable = false;
  r.isPsConfigurable = true;
  // Decoding accepts PsStatus only as a number (text throws in DecodingFailures), so path_set.json
  // must hold this status as 2, the value IntegerEnumerationsAndNativeLists reads as degraded.
  r.psStatus = JsonMpPsStatus::degraded;
  r.psStatusStr = "psStatusStr";
  r.identifier = "identifier";
  r.vendorId = "vendorId";
  r.productId = "productId";
  r.resetStats =
      std::make_shared<JsonAction>(kPs + "/ResetStats", std::vector{JsonActionCmd::reset});
  r.configuration = std::make_shared<JsonAction>(
      kPs + "/Configuration", std::vector{JsonActionCmd::save, JsonActionCmd::del});
  r.profileSts = std::make_shared<JsonProfileSts>();
  r.profileSts->isChanged = true;
  // One path with Id 0; every scalar and both endpoint objects are filled so the nested Paths
  // array is checked key by key.
  auto path = std::make_shared<JsonMpPath>("0", kPs + "/Paths/0");
  path->pathNumber = 3;
  path->isPersistent = true;
  path->isConfigurable = false;
  path->psIdentifier = "psIdentifier";
  path->stateRdStr = "stateRdStr";
  path->stateWrStr = "stateWrStr";
  // failed and standby are the states that StateRd 3 and StateRd 1 decode to in
  // IntegerEnumerationsAndNativeLists.
  path->stateRd = JsonMpPhState::failed;
  path->stateWr = JsonMpPhState::standby;
  path->bytesRd = "bytesRd";
  path->bytesWr = "bytesWr";
  path->commandsRd = "commandsRd";
  path->commandsWr = "commandsWr";
  path->commandsTotal = "commandsTotal";
  path->cmdTimeRd = "cmdTimeRd";
  path->cmdTimeWr = "cmdTimeWr";
  path->cmdTimeTotal = "cmdTimeTotal";
  path->commandErrors = 19;
  path->targetEp = std::make_shared<JsonMpPathEpTarget>();
  path->targetEp->targetId = 1;
  path->targetEp->luId = 2;
  path->targetEp->portId = 3;
  path->targetEp->relativeTargPort = 4;
  path->targetEp->targPortGroup = 5;
  path->targetEp->luGroup = 6;
  path->targetEp->identifier = "identifier";
  path->targetEp->portAddr = "portAddr";
  path->targetEp->nodeAddr = "nodeAddr";
  path->targetEp->serialNumber = "serialNumber";
  path->targetEp->vpdNaaLu = "vpdNaaLu";
  path->targetEp->vpdNaaPort = "vpdNaaPort";
  path->targetEp->vpdNaaTarg = "vpdNaaTarg";
  path->targetEp->vpdEui64Lu = "vpdEui64Lu";
  path->targetEp->vpdEui64Port = "vpdEui64Port";
  path->targetEp->vpdEui64Targ = "vpdEui64Targ";
  path->targetEp->vpdScsiNameLu = "vpdScsiNameLu";
  path->targetEp->vpdScsiNamePort = "vpdScsiNamePort";
  path->targetEp->vpdScsiNameTarg = "vpdScsiNameTarg";
  path->hostEp = std::make_shared<JsonMpPathEpHost>();
  path->hostEp->topology = "topology";
  path->hostEp->linkRate = "linkRate";
  path->hostEp->linkSpeed = "linkSpeed";
  path->hostEp->portAddr = "portAddr";
  path->hostEp->nodeAddr = "nodeAddr";
  path->hostEp->pciLocation = "pciLocation";
  path->hostEp->isLocating = false;
  path->hostEp->pciBus = 8;
  path->hostEp->pciDevice = 9;
  path->hostEp->pciFunction = 10;
  path->hostEp->domainId = 11;
  path->hostEp->portId = 12;
  // Parameters: empty from the constructor, written
  r.paths = {path};
}

using test::recordDecoder;

// Each case builds a filled record and names its fixture; writing the record and decoding the
// fixture must both give the fixture text exactly.
TEST(StorageRecords, GoldenRecordsWriteAndDecodeBack) {
  // build makes a filled record; decode turns parsed JSON back into a record of the same type
  // through recordDecoder.
  struct Case {
    const char* file;
    std::function<std::shared_ptr<JsonData>()> build;
    std::function<std::shared_ptr<JsonData>(const Json&)> decode;
  } cases[] = {
      {"target.json",
       [] {
         auto r = std::make_shared<JsonStorageTarg>("5", kTarg);
         fillTarget(*r);
         return r;
       },
       recordDecoder<JsonStorageTarg>()},
      {"logical_unit.json",
       [] {
         auto r = std::make_shared<JsonStorageLu>("0", kTarg + "/LogicalUnits/0");
         fillLogicalUnit(*r);
         return r;
       },
       recordDecoder<JsonStorageLu>()},
      {"director.json",
       [] {
         auto r = std::make_shared<JsonMpDirector>("0", kMpd);
         fillDirector(*r);
         return r;
       },
       recordDecoder<JsonMpDirector>()},
      {"path_set.json",
       [] {
         auto r = std::make_shared<JsonMpPathSet>("1", kPs);
         fillPathSet(*r);
         return r;
       },
       recordDecoder<JsonMpPathSet>()},
  };
  for (const auto& c : cases) {
    const std::string expect = storageFixture(c.file);
    // ASSERT ends the whole test at a missing or empty fixture instead of reporting mismatches
    // that only reflect the absent file.
    ASSERT_FALSE(expect.empty()) << c.file;
    EXPECT_EQ(pretty(*c.build()), expect) << c.file;
    // Decoding the fixture and writing it again catches fields that the writer emits but the
    // reader drops or reads under another key.
    auto decoded = c.decode(Json::parse(expect));
    EXPECT_EQ(pretty(*decoded), expect) << c.file << " decoded back";
  }
}

// Pins which empty parts a record drops when written and which it keeps.
TEST(StorageRecords, Trimming) {
  // A bare logical unit still writes its four log lists as empty arrays, after Url and Id and in
  // this order.
  JsonStorageLu lu("0", "/t/5/LogicalUnits/0");
  EXPECT_EQ(
      lu.toJson().dump(),
      R"({"Url":"/t/5/LogicalUnits/0","Id":"0","DevStats":[],"WriteReadErrors":[],"TapeAlertFlags":[],)"
      R"("DataCompression":[]})");

  JsonStorageTarg t("5", "/t/5");
  // A collection without a URL is dropped from its parent; given a URL but no links it is kept as
  // that URL alone.
  t.logicalUnits = std::make_shared<JsonStorageLuCollection>(std::nullopt);
  EXPECT_EQ(t.toJson().dump(), R"({"Url":"/t/5","Id":"5"})");
  t.logicalUnits = std::make_shared<JsonStorageLuCollection>("/t/5/LogicalUnits");
  EXPECT_EQ(t.toJson().dump(),
            R"({"Url":"/t/5","Id":"5","LogicalUnits":{"Url":"/t/5/LogicalUnits"}})");

  JsonMpDirector d("0", "/m/0");
  // An empty but present issue list is dropped, unlike the empty log lists of the logical unit
  // above.
  d.diagIssues.emplace();
  d.pathSets = std::make_shared<JsonMpPathSetCollection>(std::nullopt);
  EXPECT_EQ(d.toJson().dump(), R"({"Url":"/m/0","Id":"0"})");

  JsonMpPathSet ps("1", "/m/0/PathSets/1");
  // An empty Paths list is kept as [] on a path set, and a new path writes Parameters as [] even
  // though nothing was set.
  ps.paths.emplace();
  EXPECT_EQ(ps.toJson().dump(), R"({"Url":"/m/0/PathSets/1","Id":"1","Paths":[]})");

  JsonMpPath p("0", "/m/0/PathSets/1/Paths/0");
  EXPECT_EQ(p.toJson().dump(), R"({"Url":"/m/0/PathSets/1/Paths/0","Id":"0","Parameters":[]})");

  // A collection with no URL, links or members writes as an empty object.
  JsonMpDirectorCollection empty(std::nullopt, JsonMpDirectorCollection::LinkSet{},
                                 JsonMpDirectorCollection::MemberSet{});
  EXPECT_EQ(empty.toJson().dump(), "{}");
}

// toString chooses its text by which fields are set: with both targetId and luId it gives "Target
// ID 3, LUN 0"; without luId it names the record's Id ("Path set 1"); without targetId but with an
// identifier it names the identifier instead.
TEST(StorageRecords, TextForms) {
  struct Case {
    std::optional<int64_t> targetId, luId;
    std::optional<std::string> identifier;
    const char* expect;
  } cases[] = {
      {3, 0, std::nullopt, "Target ID 3, LUN 0"},
      {3, std::nullopt, std::nullopt, "Path set 1"},
      {std::nullopt, 0, "naa.600a0b80", "Path set naa.600a0b80"},
  };
  // A fresh path set per case, so no field set for one case carries into the next.
  for (const auto& c : cases) {
    JsonMpPathSet ps("1", "/ps/1");
    ps.targetId = c.targetId;
    ps.luId = c.luId;
    ps.identifier = c.identifier;
    EXPECT_EQ(ps.toString(), c.expect);
  }
  EXPECT_EQ(JsonMpPath("0", "/p/0").toString(), "Path 0");
}

// Path and path-set states are decoded from JSON numbers, storage state from text, and a path that
// omits Parameters decodes with that list absent, unlike a newly built path.
TEST(StorageRecords, IntegerEnumerationsAndNativeLists) {
  // StateRd 3 gives failed and StateWr 0.0 gives active, so a floating value with no fraction is
  // accepted as the integer.
  auto path = JsonMpPath::fromJson(Json::parse(R"({"Url":"/p/0","StateRd":3,"StateWr":0.0})"));
  EXPECT_EQ(path->stateRd, JsonMpPhState::failed);
  EXPECT_EQ(path->stateWr, JsonMpPhState::active);
  EXPECT_FALSE(path->parameters);  // decoding leaves a missing list absent

  // Members of a collection are decoded as whole records, nested Paths included; PsStatus 2 gives
  // degraded and StateRd 1 gives standby.
  auto sets = JsonMpPathSetCollection::fromJson(Json::parse(
      R"({"Url":"/m/0/PathSets","Members":[{"Url":"/m/0/PathSets/1","Id":"1","PsStatus":2},)"
      R"({"Url":"/m/0/PathSets/2","Id":"2","PsStatus":0,"Paths":[{"Url":"/x","StateRd":1}]}]})"));
  ASSERT_TRUE(sets->members);
  ASSERT_EQ(sets->members->size(), 2u);
  EXPECT_EQ(sets->members->items()[0]->psStatus, JsonMpPsStatus::degraded);
  EXPECT_EQ(sets->members->items()[1]->paths->at(0)->stateRd, JsonMpPhState::standby);

  // A collection without Url decodes with url left empty, and its Status list is kept beside its
  // members.
  auto targs = JsonStorageTargCollection::fromJson(
      Json::parse(R"({"Status":[{"Message":"port 1 offline","Severity":"warning"}],)"
                  R"("Members":[{"Url":"/t/5","StorageState":"inactive"}]})"));
  EXPECT_FALSE(targs->url);
  EXPECT_EQ(targs->members->items()[0]->storageState, JsonStorageState::inactive);
  EXPECT_EQ(targs->status->size(), 1u);
}

// Each malformed body must throw DecodeError rather than be ignored or partly read; each case's
// name says which rule the body breaks.
TEST(StorageRecords, DecodingFailures) {
  struct Case {
    const char* name;
    const char* json;
    std::function<std::shared_ptr<JsonData>(const Json&)> decode;
  } cases[] = {
      {"path set state outside table", R"({"Url":"/ps","PsStatus":4})", recordDecoder<JsonMpPathSet>()},
      {"path set state as text", R"({"Url":"/ps","PsStatus":"online"})", recordDecoder<JsonMpPathSet>()},
      {"path set without url", R"({"Id":"1"})", recordDecoder<JsonMpPathSet>()},
      {"path state outside table", R"({"Url":"/ps","Paths":[{"Url":"/p","StateRd":9}]})",
       recordDecoder<JsonMpPathSet>()},
      {"path parameter invalid", R"({"Url":"/p","Parameters":[{"Key":"k"}]})",
       recordDecoder<JsonMpPath>()},
      {"endpoint id as text", R"({"Url":"/p","HostEp":{"PortId":"1"}})", recordDecoder<JsonMpPath>()},
      {"storage state outside table", R"({"Url":"/t","StorageState":"missing"})",
       recordDecoder<JsonStorageTarg>()},
      {"storage state as number", R"({"Url":"/t","StorageState":0})", recordDecoder<JsonStorageTarg>()},
      {"adapter ports not a list", R"({"Url":"/t","AdapPortList":"0"})",
       recordDecoder<JsonStorageTarg>()},
      {"nvme version as text", R"({"Url":"/t","PcieInfo":{"NvmeVersion":{"Major":"1"}}})",
       recordDecoder<JsonStorageTarg>()},
      {"logical unit member without url", R"({"Url":"/t","LogicalUnits":{"Members":[{"Id":"0"}]}})",
       recordDecoder<JsonStorageTarg>()},
      {"log value not text", R"({"Url":"/l","DevStats":[{"Description":"d","Value":3}]})",
       recordDecoder<JsonStorageLu>()},
      {"log list with null", R"({"Url":"/l","TapeAlertFlags":[null]})", recordDecoder<JsonStorageLu>()},
      {"block count as number", R"({"Url":"/l","BlockCount":1024})", recordDecoder<JsonStorageLu>()},
      {"director rescan without commands", R"({"Url":"/m","Rescan":{"Url":"/m/Rescan"}})",
       recordDecoder<JsonMpDirector>()},
      {"director issue key unknown", R"({"Url":"/m","DiagIssues":[{"Key":"bogus","Message":"m"}]})",
       recordDecoder<JsonMpDirector>()},
      {"collection link without url", R"({"Urls":[{"Id":"0"}]})",
       recordDecoder<JsonMpDirectorCollection>()},
      {"collection not an object", R"(["/m"])", recordDecoder<JsonStorageLuCollection>()},
  };
  // EXPECT_THROW keeps the loop going after a case fails, and the streamed name tells which body
  // was accepted.
  for (const auto& c : cases) {
    EXPECT_THROW(c.decode(Json::parse(c.json)), DecodeError) << c.name;
  }
}

}  // namespace
}  // namespace orv
