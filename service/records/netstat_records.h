/*
 * Declares the record types for three things: a phy's network statistics, a host's connection
 * table, and the vendor link tool's answer. Each type is a Rec over JsonData with a static
 * fields() that returns its FieldList, the key-to-member table whose construction pcie_records.cpp
 * shows for its own records. The types nest. JsonPciePhyNetStats reaches each counter group
 * through a shared pointer and holds lists of queue and priority records, JsonNetStatsFlowCtrl
 * lists per-priority records, and JsonMlxLinkInfo leads through result and output to module,
 * operational and speed records. An absent nested record is a null pointer, while an absent value
 * or list is an empty std::optional, so readers test each level before dereferencing.
 */
#pragma once
// Network statistics of a phy with their counter groups, the network connection list, and the
// records of the vendor link tool's JSON answer. Every key is optional. A counter is a text
// holding a decimal number, so 64-bit counters pass unchanged; a text list holds one such text
// per lane or queue. Only JsonNetConnections trims before writing; the others are written as
// they stand, so an empty list that is present is written as [].
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/core_records.h"

namespace orv {

// Receive-side counter group, reached through JsonPciePhyNetStats::rxCounters. The packetsByte
// members form one series named by byte counts and closed by packetsByteMax; adding a bucket takes
// a member here and a key in fields().
class JsonNetStatsRxCounters : public Rec<JsonNetStatsRxCounters, JsonData> {
 public:
  // Declared false in each record of this header; JsonNetConnections is the one record without it
  // and the one the writer trims.
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> broadcastPackets;
  std::optional<std::string> multicastPackets;
  std::optional<std::string> unicastPackets;
  std::optional<std::string> goodPackets;
  std::optional<std::string> inputPackets;
  std::optional<std::string> goodBytes;
  std::optional<std::string> packetsByte64;
  std::optional<std::string> packetsByte127;
  std::optional<std::string> packetsByte255;
  std::optional<std::string> packetsByte511;
  std::optional<std::string> packetsByte1023;
  std::optional<std::string> packetsByte1518;
  std::optional<std::string> packetsByte2047;
  std::optional<std::string> packetsByte4095;
  std::optional<std::string> packetsByte8191;
  std::optional<std::string> packetsByte9216;
  std::optional<std::string> packetsByte10239;
  std::optional<std::string> packetsByte16383;
  std::optional<std::string> packetsByteMax;
  static const FieldList<JsonNetStatsRxCounters>& fields();
};

// Transmit-side counter group, reached through JsonPciePhyNetStats::txCounters.
class JsonNetStatsTxCounters : public Rec<JsonNetStatsTxCounters, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> totalPackets;
  std::optional<std::string> broadcastPackets;
  std::optional<std::string> multicastPackets;
  std::optional<std::string> unicastPackets;
  std::optional<std::string> goodPackets;
  std::optional<std::string> goodBytes;
  std::optional<std::string> inlined;
  std::optional<std::string> aborted;
  std::optional<std::string> queueFull;
  std::optional<std::string> ringFull;
  std::optional<std::string> timeAvg;
  std::optional<std::string> timeAvgx10;
  std::optional<std::string> timeAvgx100;
  std::optional<std::string> portTransmitWait;
  // The one list in this group, one text per queue; its entries carry no queue id, so position in
  // the vector is the only index.
  std::optional<std::vector<std::string>> queueDepth;
  static const FieldList<JsonNetStatsTxCounters>& fields();
};

// Receive-side error counters, reached through JsonPciePhyNetStats::rxErrors; every member is a
// single text except misses.
class JsonNetStatsRxErrors : public Rec<JsonNetStatsRxErrors, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> totalErrors;
  std::optional<std::string> crcErrors;
  std::optional<std::string> illegalBytes;
  std::optional<std::string> errorBytes;
  std::optional<std::string> lengthErrors;
  std::optional<std::string> undersize;
  std::optional<std::string> oversize;
  std::optional<std::string> fragments;
  std::optional<std::string> jabbers;
  std::optional<std::string> shortDiscards;
  std::optional<std::string> checksumErrors;
  std::optional<std::string> allocationFails;
  std::optional<std::string> copyFails;
  std::optional<std::string> alignmentErrors;
  std::optional<std::string> fcsErrors;
  std::optional<std::string> sqeTestErrors;
  std::optional<std::string> framesTooLong;
  std::optional<std::string> internalMacReceiveErrors;
  std::optional<std::string> ctrlFrameUnknownOpcodes;
  // A list matched by position, kept beside the scalar missCount; nothing in this type ties the
  // two, so each is set and read on its own.
  std::optional<std::vector<std::string>> misses;
  std::optional<std::string> missCount;
  std::optional<std::string> symbolErrors;
  std::optional<std::string> fifoErrors;
  std::optional<std::string> frameErrors;
  std::optional<std::string> droppedPackets;
  static const FieldList<JsonNetStatsRxErrors>& fields();
};

// Transmit-side error counters, reached through JsonPciePhyNetStats::txErrors; every member is a
// single text, with no per-queue list.
class JsonNetStatsTxErrors : public Rec<JsonNetStatsTxErrors, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> totalErrors;
  std::optional<std::string> allocFails;
  std::optional<std::string> copyFails;
  std::optional<std::string> ipChecksumFails;
  std::optional<std::string> ipVersionFails;
  std::optional<std::string> mapFails;
  std::optional<std::string> ringFull;
  std::optional<std::string> tooBig;
  std::optional<std::string> lengthMismatch;
  std::optional<std::string> otherFails;
  std::optional<std::string> tsoFails;
  std::optional<std::string> oversize;
  std::optional<std::string> fifoErrors;
  std::optional<std::string> droppedPackets;
  std::optional<std::string> heartbeatErrors;
  std::optional<std::string> windowErrors;
  std::optional<std::string> jabbers;
  std::optional<std::string> fcsErrors;
  std::optional<std::string> collisions;
  std::optional<std::string> singleCollisionFrames;
  std::optional<std::string> multipleCollisionFrames;
  std::optional<std::string> deferredTransmissions;
  std::optional<std::string> lateCollisions;
  std::optional<std::string> excessiveCollisions;
  std::optional<std::string> internalMacTransmitErrors;
  std::optional<std::string> carrierSenseErrors;
  static const FieldList<JsonNetStatsTxErrors>& fields();
};

// Receive discard counters by cause, reached through JsonPciePhyNetStats::rxDiscard.
class JsonNetStatsRxDiscard : public Rec<JsonNetStatsRxDiscard, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> general;
  std::optional<std::string> policyEngine;
  std::optional<std::string> vlanMembership;
  std::optional<std::string> tagFrame;
  std::optional<std::string> txLinkDown;
  static const FieldList<JsonNetStatsRxDiscard>& fields();
};

// Transmit discard counters by cause, reached through txDiscard; it shares three member names with
// the receive group but is a separate type, so a change to one does not reach the other.
class JsonNetStatsTxDiscard : public Rec<JsonNetStatsTxDiscard, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> general;
  std::optional<std::string> policyEngine;
  std::optional<std::string> vlanMembership;
  std::optional<std::string> hoq;
  std::optional<std::string> stp;
  std::optional<std::string> hoqStall;
  std::optional<std::string> loopbackFilter;
  static const FieldList<JsonNetStatsTxDiscard>& fields();
};

// The one discard counter kept outside the rx and tx groups, reached through
// JsonPciePhyNetStats::discard.
class JsonNetStatsDiscard : public Rec<JsonNetStatsDiscard, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> portIsolation;
  static const FieldList<JsonNetStatsDiscard>& fields();
};

// MAC fault counters, reached through JsonPciePhyNetStats::errors and kept apart from the rx and
// tx error groups.
class JsonNetStatsErrors : public Rec<JsonNetStatsErrors, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> localMacFaults;
  std::optional<std::string> remoteMacFaults;
  static const FieldList<JsonNetStatsErrors>& fields();
};

// Pause counters of one priority class, an element of JsonNetStatsFlowCtrl::priority.
class JsonNetStatsFlowCtrlPrio : public Rec<JsonNetStatsFlowCtrlPrio, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  // A number, not a counter text, naming the class of this entry; it is optional, so code that
  // looks an entry up by class must handle entries that carry none.
  std::optional<int64_t> priorityClass;
  std::optional<std::string> txPauseFrames;
  std::optional<std::string> txPauseDuration;
  std::optional<std::string> rxPauseFrames;
  std::optional<std::string> rxPauseDuration;
  std::optional<std::string> rxPauseTransition;
  static const FieldList<JsonNetStatsFlowCtrlPrio>& fields();
};

// Link-level pause totals plus the per-priority list, reached through
// JsonPciePhyNetStats::flowCtrl.
class JsonNetStatsFlowCtrl : public Rec<JsonNetStatsFlowCtrl, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> xonTxCount;
  std::optional<std::string> xoffTxCount;
  std::optional<std::string> xonRxCount;
  std::optional<std::string> xoffRxCount;
  // The list itself may be absent, and any element can be a null pointer, so readers check both
  // levels.
  std::optional<std::vector<std::shared_ptr<JsonNetStatsFlowCtrlPrio>>> priority;
  static const FieldList<JsonNetStatsFlowCtrl>& fields();
};

// Offload counters, reached through JsonPciePhyNetStats::offloadCounters.
class JsonNetStatsOffloadCounters : public Rec<JsonNetStatsOffloadCounters, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> tsoCount;
  std::optional<std::string> rscCount;
  std::optional<std::string> lroFlushed;
  std::optional<std::string> lroQueued;
  std::optional<std::string> lroSkipped;
  static const FieldList<JsonNetStatsOffloadCounters>& fields();
};

// Physical-layer counters, reached through JsonPciePhyNetStats::phyCounters.
class JsonNetStatsPhyCounters : public Rec<JsonNetStatsPhyCounters, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> phySymbolErrors;
  std::optional<std::string> syncHeaderErrors;
  // bipErrors, fcCorrectedBlocks and rsCorrectedSymbols are lists indexed by position; the other
  // members are single texts.
  std::optional<std::vector<std::string>> bipErrors;
  std::optional<std::vector<std::string>> fcCorrectedBlocks;
  std::optional<std::string> rsCorrectedBlocks;
  std::optional<std::string> rsUncorrectableBlocks;
  std::optional<std::string> rsNoErrorsBlocks;
  std::optional<std::string> rsSingleErrorBlocks;
  std::optional<std::vector<std::string>> rsCorrectedSymbols;
  std::optional<std::string> phyReceivedBits;
  std::optional<std::string> phyCorrectedBits;
  static const FieldList<JsonNetStatsPhyCounters>& fields();
};

// Traffic counters of one priority class, an element of JsonPciePhyNetStats::priorityCounters.
class JsonNetStatsPrioCounters : public Rec<JsonNetStatsPrioCounters, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> txFrames;
  std::optional<std::string> txOctets;
  std::optional<std::string> rxFrames;
  std::optional<std::string> rxOctets;
  std::optional<std::string> rxDiscards;
  // The numeric key of the entry, as in JsonNetStatsFlowCtrlPrio; an entry without it cannot be
  // matched to a class.
  std::optional<int64_t> priorityClass;
  static const FieldList<JsonNetStatsPrioCounters>& fields();
};

// One queue's counters. Both rxQueues and txQueues hold this type, so each entry has the tx and
// the rx members alike, and only the list it sits in tells its direction.
class JsonNetStatsQueue : public Rec<JsonNetStatsQueue, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  // The one numeric member; it is optional, so code that finds a queue by id must handle entries
  // without one.
  std::optional<int64_t> id;
  std::optional<std::string> size;
  std::optional<std::string> resizes;
  std::optional<std::string> packetCount;
  std::optional<std::string> byteCount;
  std::optional<std::string> tsoPackets;
  std::optional<std::string> tsoBytes;
  std::optional<std::string> tsoFails;
  std::optional<std::string> txBufQueueHi;
  std::optional<std::string> txRingFull;
  std::optional<std::string> txCsumNone;
  std::optional<std::string> txNop;
  std::optional<std::string> txInlined;
  std::optional<std::string> xmitMore;
  std::optional<std::string> txMapFails;
  std::optional<std::string> txIfcDown;
  std::optional<std::string> txInvalidEthHdr;
  std::optional<std::string> txOtherFails;
  std::optional<std::string> lroPackets;
  std::optional<std::string> lroBytes;
  std::optional<std::string> lroMaxPayload;
  std::optional<std::string> lroTimeout;
  std::optional<std::string> lroException;
  std::optional<std::string> lroOther;
  std::optional<std::string> swLroQueued;
  std::optional<std::string> swLroFlushed;
  std::optional<std::string> swLroSkipped;
  std::optional<std::string> rxBufsAllocated;
  std::optional<std::string> rxCsumNone;
  std::optional<std::string> rxWqeError;
  std::optional<std::string> rxAllocationFails;
  std::optional<std::string> rxIfcDown;
  static const FieldList<JsonNetStatsQueue>& fields();
};

// Connection-level RDMA counters and rates, reached through JsonPciePhyNetStats::rdma; the rate
// members are texts like the counters.
class JsonNetStatsRdma : public Rec<JsonNetStatsRdma, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> acceptedConns;
  std::optional<std::string> activeConns;
  std::optional<std::string> initiatedConns;
  std::optional<std::string> connErrors;
  std::optional<std::string> failedConnAttempts;
  std::optional<std::string> inboundByteRate;
  std::optional<std::string> inboundFrameRate;
  std::optional<std::string> outboundByteRate;
  std::optional<std::string> outboundFrameRate;
  static const FieldList<JsonNetStatsRdma>& fields();
};

// Hardware RDMA counters, reached through JsonPciePhyNetStats::rdmaHw and kept apart from the
// connection-level rdma group.
class JsonNetStatsRdmaHw : public Rec<JsonNetStatsRdmaHw, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> duplicateReq;
  std::optional<std::string> impliedNaqSeqErr;
  std::optional<std::string> npCnpSent;
  std::optional<std::string> outOfBuffer;
  std::optional<std::string> pktSeqError;
  std::optional<std::string> reqCqeError;
  std::optional<std::string> reqCqeFlushError;
  std::optional<std::string> reqRemoteAccessError;
  std::optional<std::string> rnrNakRetryError;
  std::optional<std::string> reqRemoteInvReq;
  std::optional<std::string> rspCqeError;
  std::optional<std::string> rspCqeFlushError;
  std::optional<std::string> rspLocalLenError;
  std::optional<std::string> rspRemoteAccessErrors;
  std::optional<std::string> outOfSeq;
  std::optional<std::string> rpCnpHandled;
  std::optional<std::string> rpCnpIgnored;
  std::optional<std::string> rxReadReqs;
  std::optional<std::string> rxWriteReqs;
  static const FieldList<JsonNetStatsRdmaHw>& fields();
};

// Coalescing counters, reached through JsonPciePhyNetStats::rsc.
class JsonNetStatsRscCounters : public Rec<JsonNetStatsRscCounters, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> avgPktSize;
  std::optional<std::string> aborts;
  std::optional<std::string> coalescedPkts;
  static const FieldList<JsonNetStatsRscCounters>& fields();
};

// The network statistics of a phy ("NetStats" of a phy record).
class JsonPciePhyNetStats : public Rec<JsonPciePhyNetStats, JsonData> {
 public:
  // The time and sbufs texts sit beside the group pointers; each pointer is null for an absent
  // group, so one missing group leaves the others readable.
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> timeSinceLastReset;
  std::optional<std::string> sbufsUsed;
  std::optional<std::string> sbufsSkipped;
  std::optional<std::string> sbufsCopies;
  std::optional<std::string> sbufsFilled;
  std::shared_ptr<JsonNetStatsRxCounters> rxCounters;
  std::shared_ptr<JsonNetStatsRxDiscard> rxDiscard;
  std::shared_ptr<JsonNetStatsRxErrors> rxErrors;
  // rxQueues and txQueues share JsonNetStatsQueue; keep them apart when merging, since nothing in
  // an entry names its direction.
  std::optional<std::vector<std::shared_ptr<JsonNetStatsQueue>>> rxQueues;
  std::shared_ptr<JsonNetStatsTxCounters> txCounters;
  std::shared_ptr<JsonNetStatsTxErrors> txErrors;
  std::shared_ptr<JsonNetStatsTxDiscard> txDiscard;
  std::optional<std::vector<std::shared_ptr<JsonNetStatsQueue>>> txQueues;
  std::shared_ptr<JsonNetStatsDiscard> discard;
  std::shared_ptr<JsonNetStatsErrors> errors;
  std::shared_ptr<JsonNetStatsFlowCtrl> flowCtrl;
  std::shared_ptr<JsonNetStatsOffloadCounters> offloadCounters;
  std::shared_ptr<JsonNetStatsPhyCounters> phyCounters;
  // A list at this level, unlike flowCtrl, which holds its per-priority entries inside its group
  // record.
  std::optional<std::vector<std::shared_ptr<JsonNetStatsPrioCounters>>> priorityCounters;
  std::shared_ptr<JsonNetStatsRdmaHw> rdmaHw;
  std::shared_ptr<JsonNetStatsRdma> rdma;
  std::shared_ptr<JsonNetStatsRscCounters> rsc;
  static const FieldList<JsonPciePhyNetStats>& fields();
};

// One network connection, a row of a connection table.
class JsonNetConnection : public Rec<JsonNetConnection, JsonData> {
 public:
  // A row's counters are texts; processId is the one numeric member, so a row with no process
  // leaves it absent rather than 0.
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> protocol;
  std::optional<std::string> stream;
  std::optional<std::string> processName;
  std::optional<int64_t> processId;
  std::optional<std::string> state;
  std::optional<std::string> medium;
  std::optional<std::string> rxPackets;
  std::optional<std::string> rxBytes;
  std::optional<std::string> txPackets;
  std::optional<std::string> txBytes;
  std::optional<std::string> rxDupeBytes;
  std::optional<std::string> rxOutOfOrderBytes;
  std::optional<std::string> txRetransmit;
  std::optional<std::string> rttMin;
  std::optional<std::string> rttAverage;
  std::optional<std::string> rttVar;
  std::optional<std::string> txBufSize;
  std::optional<std::string> txBufUsed;
  std::optional<std::string> rxBufSize;
  std::optional<std::string> rxBufUsed;
  std::optional<std::string> txUnacked;
  std::optional<std::string> txWindow;
  std::optional<std::string> txCongWindow;
  std::optional<std::string> trafficClass;
  std::optional<std::string> trafficMgtFlags;
  std::optional<std::string> ccAlgorithm;
  static const FieldList<JsonNetConnection>& fields();
};

// The network connections of a host. New records start with an empty member list; the writer trims.
class JsonNetConnections : public Rec<JsonNetConnections, JsonData> {
 public:
  // Callers can push rows straight into *members without emplacing first; a table that stays empty
  // is left out of the output by the trimming.
  JsonNetConnections() : members(std::vector<std::shared_ptr<JsonNetConnection>>{}) {}
  std::optional<std::vector<std::shared_ptr<JsonNetConnection>>> members;
  static const FieldList<JsonNetConnections>& fields();
};

// The status part of the vendor link tool's answer; "code" 0 means success.
class JsonMlxLinkSts : public Rec<JsonMlxLinkSts, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  // A missing code is unequal to 0 through std::optional. A success test reads code == 0, which is
  // false for an absent code; !code only tests presence.
  std::optional<int64_t> code;
  std::optional<std::string> message;
  static const FieldList<JsonMlxLinkSts>& fields();
};

// A speed mask with the speeds it names.
class JsonMlxLinkSpeed : public Rec<JsonMlxLinkSpeed, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  // mask is kept as text next to the values list; nothing in this type checks one against the
  // other.
  std::optional<std::string> mask;
  std::optional<std::vector<std::string>> values;
  static const FieldList<JsonMlxLinkSpeed>& fields();
};

// Speeds enabled on the link and supported by the cable.
class JsonMlxLinkSuppInfo : public Rec<JsonMlxLinkSuppInfo, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  // Both pointers can be null on their own; the two share the JsonMlxLinkSpeed shape.
  std::shared_ptr<JsonMlxLinkSpeed> enabledLinkSpeed;
  std::shared_ptr<JsonMlxLinkSpeed> supportedCableSpeed;
  static const FieldList<JsonMlxLinkSuppInfo>& fields();
};

// Operational state of the link; passed on to clients under "MlxOpInfo" of a connector.
class JsonMlxLinkOpInfo : public Rec<JsonMlxLinkOpInfo, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  // Every member is a text; a member added here reaches clients only once fields() gives it a key.
  std::optional<std::string> autoNegotiation;
  std::optional<std::string> fec;
  std::optional<std::string> loopbackMode;
  std::optional<std::string> physicalState;
  std::optional<std::string> speed;
  std::optional<std::string> state;
  std::optional<std::string> width;
  static const FieldList<JsonMlxLinkOpInfo>& fields();
};

// The transceiver module as the vendor link tool describes it.
class JsonMlxLinkModuleInfo : public Rec<JsonMlxLinkModuleInfo, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  // Texts that carry a unit after a blank, as in the getInt and getDouble examples, are stored as
  // given; callers convert them with those helpers when a number is needed.
  std::optional<std::string> biasCurrent;
  std::optional<std::string> cableTechnology;
  std::optional<std::string> cableType;
  std::optional<std::string> compliance;
  std::optional<std::string> digitalDiagnosticMonitoring;
  std::optional<std::string> fwVersion;
  std::optional<std::string> identifier;
  std::optional<std::string> losAlarm;
  std::optional<std::string> oui;
  std::optional<std::string> powerClass;
  std::optional<std::string> rev;
  std::optional<std::string> rxPowerCurrent;
  std::optional<std::string> temperature;
  std::optional<std::string> transferDistance;
  std::optional<std::string> txPowerCurrent;
  std::optional<std::string> vendorName;
  std::optional<std::string> vendorPartNumber;
  std::optional<std::string> vendorSerialNumber;
  std::optional<std::string> voltage;
  std::optional<std::string> wavelength;
  // The integer before the first blank of `text` ("45 C" gives 45); absent for absent text or
  // when that part is not an integer.
  static std::optional<int64_t> getInt(const std::optional<std::string>& text);
  // The real number before the first blank of `text` ("3.28 mA" gives 3.28); absent for absent
  // text. Throws std::invalid_argument when that part is not a number.
  static std::optional<double> getDouble(const std::optional<std::string>& text);
  static const FieldList<JsonMlxLinkModuleInfo>& fields();
};

// The output part of the answer, grouping module, operational and supported-speed data; each
// pointer may be null.
class JsonMlxLinkOutput : public Rec<JsonMlxLinkOutput, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::shared_ptr<JsonMlxLinkModuleInfo> moduleInfo;
  std::shared_ptr<JsonMlxLinkOpInfo> operationalInfo;
  std::shared_ptr<JsonMlxLinkSuppInfo> supportedInfo;
  static const FieldList<JsonMlxLinkOutput>& fields();
};

// Mirrors the result level of the answer, whose only member is output.
class JsonMlxLinkRslt : public Rec<JsonMlxLinkRslt, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::shared_ptr<JsonMlxLinkOutput> output;
  static const FieldList<JsonMlxLinkRslt>& fields();
};

// The whole answer of the vendor link tool. Each nested object may be missing.
class JsonMlxLinkInfo : public Rec<JsonMlxLinkInfo, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  // Reaching module data takes result, then output, then moduleInfo, with a null check at each
  // step, since any level can be missing.
  std::shared_ptr<JsonMlxLinkRslt> result;
  std::shared_ptr<JsonMlxLinkSts> linkSts;  // "status" (JsonData::status is the status entry list)
  static const FieldList<JsonMlxLinkInfo>& fields();
};

}  // namespace orv
