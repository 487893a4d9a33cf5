/*
 * Declares the storage and multipath record types and the enum tables they use. Small detail
 * classes derive from Rec over JsonData and are held by shared_ptr inside the resource classes,
 * which derive from Rec over JsonRsrc; each class passes itself as Rec's first template argument
 * and declares a static fields() that storage_records.cpp defines. A target holds a collection of
 * logical units and a director a collection of path sets, while each path set keeps a plain list
 * of paths. The collection classes at the end only inherit JsonRsrcCollection's constructors.
 */
#pragma once
// The storage and multipath records: storage targets and logical units behind the storage
// adapters, multipath directors, path sets and paths, and their collections. The native adapter
// library produces them; clients send path sets to change them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/core_records.h"
#include "records/record.h"

namespace orv {

// Declared only. The members below hold these types through std::shared_ptr or RecList, and the
// three collection types among them are defined at the end of this header.
class JsonParam;
class JsonProfileSts;
class JsonStorageLuCollection;
class JsonStorageTargCollection;
class JsonMpPathSetCollection;

// ---- Enumerations -----------------------------------------------------------------------------

enum class JsonStorageState { active, inactive, present, notPresent };
template <>
struct EnumTable<JsonStorageState> {
  // Names are listed in enumerator order, so index i names the i-th enumerator; a new state needs
  // its name added at the matching position.
  static constexpr std::string_view names[] = {"active", "inactive", "present", "notPresent"};
};

// State of a path set.
enum class JsonMpPsStatus { online, offline, degraded, changed };
template <>
struct EnumTable<JsonMpPsStatus> {
  // One number per enumerator, in declaration order: online is 0 and changed is 3.
  static constexpr int64_t values[] = {0, 1, 2, 3};
};

// State of a path.
enum class JsonMpPhState { active, standby, disabled, failed };
template <>
struct EnumTable<JsonMpPhState> {
  // Numbers follow enumerator order, active 0 through failed 3; reordering the enum without this
  // table would pair the numbers with other states.
  static constexpr int64_t values[] = {0, 1, 2, 3};
};

// ---- Nested details, written as they stand ------------------------------------------------------

class JsonStorageSasTarg : public Rec<JsonStorageSasTarg, JsonData> {
 public:
  // Every nested detail class in this header sets kTrimOnWrite to false, whereas JsonSystem sets
  // it to true.
  static constexpr bool kTrimOnWrite = false;
  OptFlag smpInitiator, sspInitiator, stpInitiator, sataInitiator;
  OptFlag smpTarget, sspTarget, stpTarget, sataTarget, sataPortSelector;
  OptStr linkRate, linkSpeed, topology;
  OptInt phyId, phyCount, phyMask, sasDepth, slotNumber;
  static const FieldList<JsonStorageSasTarg>& fields();
};

class JsonStorageFcTarg : public Rec<JsonStorageFcTarg, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  OptFlag fcpInitiator, fcNvmeInitiator, fcpTarget, fcNvmeTarget;
  OptInt fcPortId, maxFrameSize;
  static const FieldList<JsonStorageFcTarg>& fields();
};

class JsonNvmeVersion : public Rec<JsonNvmeVersion, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  OptInt major, minor, patch;
  static const FieldList<JsonNvmeVersion>& fields();
};

class JsonStoragePcieTarg : public Rec<JsonStoragePcieTarg, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  OptInt phyId, controllerId, controllerType, slotNumber, pciBus, pciDevice, pciFunction, pciVenId,
      pciSsVenId;
  OptStr pciLocation, devType, subsysNqn, modelNumber, serialNumber, fwRevision;
  // Holds a whole nested version record rather than a string, and stays null until one is
  // assigned.
  std::shared_ptr<JsonNvmeVersion> nvmeVersion;
  static const FieldList<JsonStoragePcieTarg>& fields();
};

class JsonStorageTapeCartridge : public Rec<JsonStorageTapeCartridge, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  OptStr type, barcode, vendor, serialNumber, loadCount, lifetimeWrittenMB, lifetimeReadMB;
  static const FieldList<JsonStorageTapeCartridge>& fields();
};

class JsonStorageLogEntry : public Rec<JsonStorageLogEntry, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  JsonStorageLogEntry() = default;
  // Builds a log line from its two strings, moving each into its optional member.
  JsonStorageLogEntry(std::string d, std::string v)
      : description(std::move(d)), value(std::move(v)) {}
  OptStr description, value;
  static const FieldList<JsonStorageLogEntry>& fields();
};

class JsonMpPathEpHost : public Rec<JsonMpPathEpHost, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  OptStr topology, linkRate, linkSpeed, portAddr, nodeAddr, pciLocation;
  OptFlag isLocating;
  OptInt pciBus, pciDevice, pciFunction, domainId, portId;
  static const FieldList<JsonMpPathEpHost>& fields();
};

class JsonMpPathEpTarget : public Rec<JsonMpPathEpTarget, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  OptInt targetId, luId, portId, relativeTargPort, targPortGroup, luGroup;
  OptStr identifier, portAddr, nodeAddr, serialNumber;
  OptStr vpdNaaLu, vpdNaaPort, vpdNaaTarg, vpdEui64Lu, vpdEui64Port, vpdEui64Targ;
  OptStr vpdScsiNameLu, vpdScsiNamePort, vpdScsiNameTarg;
  static const FieldList<JsonMpPathEpTarget>& fields();
};

// ---- Resources --------------------------------------------------------------------------------
// Constructors take (id, url), in that order.

// A storage target seen by an adapter port.
class JsonStorageTarg : public Rec<JsonStorageTarg, JsonRsrc> {
 public:
  JsonStorageTarg() = default;
  // Takes (id, url) but hands them to the base as (url, id).
  JsonStorageTarg(std::string id, std::string url) : Rec(std::move(url), std::move(id)) {}

  std::optional<JsonStorageState> storageState;
  OptStr portAddr, nodeAddr, adapPortDesc;
  std::optional<std::vector<std::string>> adapPortList;
  OptInt adapPortId, targetId, osTargetId, enclosureTargetId, enclosureLuId, enclosureSlot;
  OptStr loginDate;
  std::shared_ptr<JsonStorageSasTarg> sasInfo;
  std::shared_ptr<JsonStorageFcTarg> fcInfo;
  std::shared_ptr<JsonStoragePcieTarg> pcieInfo;
  // Nests the units behind this target as a full collection record rather than a list of links.
  std::shared_ptr<JsonStorageLuCollection> logicalUnits;
  // Holds a collection of JsonStorageTarg, so attached initiators use the same record type as
  // targets.
  std::shared_ptr<JsonStorageTargCollection> attachedInitiators;
  static const FieldList<JsonStorageTarg>& fields();
};

// A logical unit of a target. Its four log lists are written even when empty.
class JsonStorageLu : public Rec<JsonStorageLu, JsonRsrc> {
 public:
  JsonStorageLu();
  JsonStorageLu(std::string id, std::string url);

  std::optional<JsonStorageState> storageState;
  OptInt luId, deviceType, blockSize, formatProgress;
  OptFlag ssd;
  OptStr vendorId, productId, revision, serialNumber, deviceTypeDesc, blockCount, capacity,
      osDevName, luStatus;
  OptFlag cleaningRequired;
  OptStr tapeDriveCmdStatus, tapeDriveCmdStartTime;
  std::shared_ptr<JsonStorageTapeCartridge> tapeCartridge;
  // Both constructors engage all four lists; see storage_records.cpp.
  RecList<JsonStorageLogEntry> devStats, writeReadErrors, tapeAlertFlags, dataCompression;
  // A full target record is optional here; targUrl can carry the target's link as text alongside
  // it or without it.
  std::shared_ptr<JsonStorageTarg> target;
  OptStr targUrl;
  static const FieldList<JsonStorageLu>& fields();
};

// One path of a path set.
class JsonMpPath : public Rec<JsonMpPath, JsonRsrc> {
 public:
  JsonMpPath();
  JsonMpPath(std::string id, std::string url);

  OptInt pathNumber;
  OptFlag isPersistent, isConfigurable;
  OptStr psIdentifier, stateRdStr, stateWrStr;
  // Read and write states are tracked separately, each with the four JsonMpPhState values.
  std::optional<JsonMpPhState> stateRd, stateWr;
  OptStr bytesRd, bytesWr, commandsRd, commandsWr, commandsTotal, cmdTimeRd, cmdTimeWr,
      cmdTimeTotal;
  OptInt commandErrors;
  std::shared_ptr<JsonMpPathEpTarget> targetEp;
  std::shared_ptr<JsonMpPathEpHost> hostEp;
  RecList<JsonParam> parameters;

  // An id "3" gives "Path 3"; with no id the result is "Path " followed by nothing.
  std::string toString() const { return "Path " + id.value_or(""); }
  static const FieldList<JsonMpPath>& fields();
};

// One logical unit reached over several paths.
class JsonMpPathSet : public Rec<JsonMpPathSet, JsonRsrc>, public JsonDiagIssues {
 public:
  JsonMpPathSet();
  JsonMpPathSet(std::string id, std::string url);

  // targetId and luId are the pair toString looks at; the virtual and bus numbers are kept
  // separately and toString ignores them.
  OptInt busNumber, busTarget, targetId, luId, virtTargetId, virtLuId, pathCount;
  OptFlag isPersistent, isOemConfigurable, isPsConfigurable;
  std::optional<JsonMpPsStatus> psStatus;
  OptStr psStatusStr, identifier, vendorId, productId;
  std::shared_ptr<JsonAction> resetStats;
  std::shared_ptr<JsonAction> configuration;
  RecList<JsonParam> parameters;
  std::shared_ptr<JsonProfileSts> profileSts;
  // Holds the paths directly as records, not as a collection with its own link.
  RecList<JsonMpPath> paths;

  // "Target ID <t>, LUN <l>" when both are known, else "Path set " + ("Identifier", or "Id").
  std::string toString() const;
  static const FieldList<JsonMpPathSet>& fields();
};

// A multipath director.
class JsonMpDirector : public Rec<JsonMpDirector, JsonRsrc>, public JsonDiagIssues {
 public:
  // Unlike the path set, this constructor engages no list, so diagIssues starts unengaged.
  JsonMpDirector() = default;
  JsonMpDirector(std::string id, std::string url) : Rec(std::move(url), std::move(id)) {}

  OptStr modelName, nodeAddr, driverName, driverVersion;
  OptFlag isVirtual;
  OptInt numBusses, numTargsPerBus, numTargets, numUnitsPerTarg;
  std::shared_ptr<JsonAction> rescan;
  std::shared_ptr<JsonAction> configuration;
  std::shared_ptr<JsonMpPathSetCollection> pathSets;
  static const FieldList<JsonMpDirector>& fields();
};

// ---- Collections --------------------------------------------------------------------------------

class JsonStorageTargCollection
    : public JsonRsrcCollection<JsonStorageTargCollection, JsonRsrc, JsonStorageTarg> {
 public:
  using JsonRsrcCollection::JsonRsrcCollection;
};

// Adds no members; the collection's behaviour comes entirely from JsonRsrcCollection.
class JsonStorageLuCollection
    : public JsonRsrcCollection<JsonStorageLuCollection, JsonRsrc, JsonStorageLu> {
 public:
  using JsonRsrcCollection::JsonRsrcCollection;
};

class JsonMpDirectorCollection
    : public JsonRsrcCollection<JsonMpDirectorCollection, JsonRsrc, JsonMpDirector> {
 public:
  using JsonRsrcCollection::JsonRsrcCollection;
};

class JsonMpPathSetCollection
    : public JsonRsrcCollection<JsonMpPathSetCollection, JsonRsrc, JsonMpPathSet> {
 public:
  using JsonRsrcCollection::JsonRsrcCollection;
};

}  // namespace orv
