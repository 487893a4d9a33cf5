/*
 * Holds the JSON field tables of the network statistics records (counters, errors, discards, flow
 * control, PHY, priority, queue, RDMA and connection records) plus two helpers that turn
 * unit-suffixed text from a vendor link tool into numbers. Each fields() function builds its table
 * once in a function-local static and returns it by reference, so every read and write of a record
 * reuses one table. Only JsonPciePhyNetStats and JsonNetConnections begin with
 * inherit<JsonData>(); the other tables list only their own members. The JsonMlxLink tables mirror
 * the tool's layout through keys such as result, output, Module Info, Operational Info and
 * Supported Info.
 */
#include "records/netstat_records.h"

#include <charconv>
#include <stdexcept>

#include "host/parse.h"

namespace orv {

namespace {
// The part of a vendor tool value before its unit: "3.28 mA" -> "3.28".
std::string_view beforeFirstBlank(std::string_view text) { return text.substr(0, text.find(' ')); }
}  // namespace

// Yields nothing when the tool gave no value. Otherwise it keeps the text up to the first space
// and hands that part to intTryParseInt, so "40 m" becomes 40 if that helper accepts "40". Only a
// space ends the number: a tab, or a unit written without a blank, stays in the part. Text with no
// space is passed whole, because find returns npos and substr(0, npos) keeps everything. What
// happens on text that will not parse is decided by intTryParseInt.
std::optional<int64_t> JsonMlxLinkModuleInfo::getInt(const std::optional<std::string>& text) {
  // An absent text is the only case mapped to nullopt here; an empty string still goes on to the
  // parser.
  if (!text) return std::nullopt;
  return intTryParseInt(beforeFirstBlank(*text));
}

// Works like getInt, but parses the part before the first space as a double with std::from_chars.
// When that part is not one whole number it throws std::invalid_argument instead of returning
// nothing. "3.28 mA" gives 3.28 and "-2.1 dBm" gives -2.1, while "N/A", "+1.5" (from_chars takes
// no plus sign) and "3.28mA" all throw.
std::optional<double> JsonMlxLinkModuleInfo::getDouble(const std::optional<std::string>& text) {
  // Only a missing value is soft here; callers must be ready for an exception on any text that is
  // present but malformed.
  if (!text) return std::nullopt;
  // A leading space makes this part empty, so " 3.28" is rejected below.
  auto part = beforeFirstBlank(*text);
  // from_chars writes v only on success, and every failure path throws, so this zero start value
  // is never returned.
  double v = 0;
  // Parses the general format without consulting the locale, so the decimal separator is '.'
  // whatever the process locale is. ec is errc::invalid_argument when no number starts the part,
  // and errc::result_out_of_range when it does not fit a double, as with "1e999".
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  // Together the three checks require the number to fill the whole part: an empty part, a parse
  // error, or trailing characters (for "3.28mA", end stops at 'm') each reject the value. The
  // message quotes the whole original text, unit included, not just the part that was parsed.
  if (part.empty() || ec != std::errc() || end != part.data() + part.size())
    throw std::invalid_argument("not a number: \"" + *text + "\"");
  // Text that from_chars accepts, such as "inf" or "nan", passes these checks and comes back as
  // that value.
  return v;
}

// Receive-side counters. In each entry the string is the JSON key and the member pointer is where
// its value lives, so renaming a key changes the wire format, while renaming a member only touches
// this table. Every entry in this file's tables is declared Presence::Optional, and none in this
// table has a Trim flag.
const FieldList<JsonNetStatsRxCounters>& JsonNetStatsRxCounters::fields() {
  // The static is built on the first call and shared after that. C++ runs that initialization once
  // even when first calls happen at the same time, so the table must not depend on any per-record
  // state.
  static const FieldList<JsonNetStatsRxCounters> f{
      field("BroadcastPackets", &JsonNetStatsRxCounters::broadcastPackets, Presence::Optional),
      field("MulticastPackets", &JsonNetStatsRxCounters::multicastPackets, Presence::Optional),
      field("UnicastPackets", &JsonNetStatsRxCounters::unicastPackets, Presence::Optional),
      field("GoodPackets", &JsonNetStatsRxCounters::goodPackets, Presence::Optional),
      field("InputPackets", &JsonNetStatsRxCounters::inputPackets, Presence::Optional),
      field("GoodBytes", &JsonNetStatsRxCounters::goodBytes, Presence::Optional),
      field("PacketsByte64", &JsonNetStatsRxCounters::packetsByte64, Presence::Optional),
      field("PacketsByte127", &JsonNetStatsRxCounters::packetsByte127, Presence::Optional),
      field("PacketsByte255", &JsonNetStatsRxCounters::packetsByte255, Presence::Optional),
      field("PacketsByte511", &JsonNetStatsRxCounters::packetsByte511, Presence::Optional),
      field("PacketsByte1023", &JsonNetStatsRxCounters::packetsByte1023, Presence::Optional),
      field("PacketsByte1518", &JsonNetStatsRxCounters::packetsByte1518, Presence::Optional),
      field("PacketsByte2047", &JsonNetStatsRxCounters::packetsByte2047, Presence::Optional),
      field("PacketsByte4095", &JsonNetStatsRxCounters::packetsByte4095, Presence::Optional),
      field("PacketsByte8191", &JsonNetStatsRxCounters::packetsByte8191, Presence::Optional),
      field("PacketsByte9216", &JsonNetStatsRxCounters::packetsByte9216, Presence::Optional),
      field("PacketsByte10239", &JsonNetStatsRxCounters::packetsByte10239, Presence::Optional),
      field("PacketsByte16383", &JsonNetStatsRxCounters::packetsByte16383, Presence::Optional),
      field("PacketsByteMax", &JsonNetStatsRxCounters::packetsByteMax, Presence::Optional)};
  // The reference points at the static, so it stays valid for the rest of the program and no copy
  // of the table is made.
  return f;
}

// Transmit-side counters. Several keys repeat names from the receive table, such as
// BroadcastPackets and GoodBytes; the same key in two tables names members of two different record
// types. TimeAvg, TimeAvgx10 and TimeAvgx100 are three separate members, each under its own key.
const FieldList<JsonNetStatsTxCounters>& JsonNetStatsTxCounters::fields() {
  static const FieldList<JsonNetStatsTxCounters> f{
      field("TotalPackets", &JsonNetStatsTxCounters::totalPackets, Presence::Optional),
      field("BroadcastPackets", &JsonNetStatsTxCounters::broadcastPackets, Presence::Optional),
      field("MulticastPackets", &JsonNetStatsTxCounters::multicastPackets, Presence::Optional),
      field("UnicastPackets", &JsonNetStatsTxCounters::unicastPackets, Presence::Optional),
      field("GoodPackets", &JsonNetStatsTxCounters::goodPackets, Presence::Optional),
      field("GoodBytes", &JsonNetStatsTxCounters::goodBytes, Presence::Optional),
      field("Inlined", &JsonNetStatsTxCounters::inlined, Presence::Optional),
      field("Aborted", &JsonNetStatsTxCounters::aborted, Presence::Optional),
      field("QueueFull", &JsonNetStatsTxCounters::queueFull, Presence::Optional),
      field("RingFull", &JsonNetStatsTxCounters::ringFull, Presence::Optional),
      field("TimeAvg", &JsonNetStatsTxCounters::timeAvg, Presence::Optional),
      field("TimeAvgx10", &JsonNetStatsTxCounters::timeAvgx10, Presence::Optional),
      field("TimeAvgx100", &JsonNetStatsTxCounters::timeAvgx100, Presence::Optional),
      field("PortTransmitWait", &JsonNetStatsTxCounters::portTransmitWait, Presence::Optional),
      field("QueueDepth", &JsonNetStatsTxCounters::queueDepth, Presence::Optional)};
  return f;
}

// Receive error counters. TotalErrors is just another optional member: nothing in this table sums
// the other counters into it, so a producer that fills the parts must set the total itself if it
// wants one.
const FieldList<JsonNetStatsRxErrors>& JsonNetStatsRxErrors::fields() {
  static const FieldList<JsonNetStatsRxErrors> f{
      field("TotalErrors", &JsonNetStatsRxErrors::totalErrors, Presence::Optional),
      field("CrcErrors", &JsonNetStatsRxErrors::crcErrors, Presence::Optional),
      field("IllegalBytes", &JsonNetStatsRxErrors::illegalBytes, Presence::Optional),
      field("ErrorBytes", &JsonNetStatsRxErrors::errorBytes, Presence::Optional),
      field("LengthErrors", &JsonNetStatsRxErrors::lengthErrors, Presence::Optional),
      field("Undersize", &JsonNetStatsRxErrors::undersize, Presence::Optional),
      field("Oversize", &JsonNetStatsRxErrors::oversize, Presence::Optional),
      field("Fragments", &JsonNetStatsRxErrors::fragments, Presence::Optional),
      field("Jabbers", &JsonNetStatsRxErrors::jabbers, Presence::Optional),
      field("ShortDiscards", &JsonNetStatsRxErrors::shortDiscards, Presence::Optional),
      field("ChecksumErrors", &JsonNetStatsRxErrors::checksumErrors, Presence::Optional),
      field("AllocationFails", &JsonNetStatsRxErrors::allocationFails, Presence::Optional),
      field("CopyFails", &JsonNetStatsRxErrors::copyFails, Presence::Optional),
      field("AlignmentErrors", &JsonNetStatsRxErrors::alignmentErrors, Presence::Optional),
      field("FcsErrors", &JsonNetStatsRxErrors::fcsErrors, Presence::Optional),
      field("SqeTestErrors", &JsonNetStatsRxErrors::sqeTestErrors, Presence::Optional),
      field("FramesTooLong", &JsonNetStatsRxErrors::framesTooLong, Presence::Optional),
      field("InternalMacReceiveErrors", &JsonNetStatsRxErrors::internalMacReceiveErrors, Presence::Optional),
      field("CtrlFrameUnknownOpcodes", &JsonNetStatsRxErrors::ctrlFrameUnknownOpcodes, Presence::Optional),
      field("Misses", &JsonNetStatsRxErrors::misses, Presence::Optional),
      field("MissCount", &JsonNetStatsRxErrors::missCount, Presence::Optional),
      field("SymbolErrors", &JsonNetStatsRxErrors::symbolErrors, Presence::Optional),
      field("FifoErrors", &JsonNetStatsRxErrors::fifoErrors, Presence::Optional),
      field("FrameErrors", &JsonNetStatsRxErrors::frameErrors, Presence::Optional),
      field("DroppedPackets", &JsonNetStatsRxErrors::droppedPackets, Presence::Optional)};
  return f;
}

// Transmit error counters, including the collision group. "RingFull" also appears in the transmit
// counters table; the two are separate members of separate records, and this code does not fill
// one from the other.
const FieldList<JsonNetStatsTxErrors>& JsonNetStatsTxErrors::fields() {
  static const FieldList<JsonNetStatsTxErrors> f{
      field("TotalErrors", &JsonNetStatsTxErrors::totalErrors, Presence::Optional),
      field("AllocFails", &JsonNetStatsTxErrors::allocFails, Presence::Optional),
      field("CopyFails", &JsonNetStatsTxErrors::copyFails, Presence::Optional),
      field("IpChecksumFails", &JsonNetStatsTxErrors::ipChecksumFails, Presence::Optional),
      field("IpVersionFails", &JsonNetStatsTxErrors::ipVersionFails, Presence::Optional),
      field("MapFails", &JsonNetStatsTxErrors::mapFails, Presence::Optional),
      field("RingFull", &JsonNetStatsTxErrors::ringFull, Presence::Optional),
      field("TooBig", &JsonNetStatsTxErrors::tooBig, Presence::Optional),
      field("LengthMismatch", &JsonNetStatsTxErrors::lengthMismatch, Presence::Optional),
      field("OtherFails", &JsonNetStatsTxErrors::otherFails, Presence::Optional),
      field("TsoFails", &JsonNetStatsTxErrors::tsoFails, Presence::Optional),
      field("Oversize", &JsonNetStatsTxErrors::oversize, Presence::Optional),
      field("FifoErrors", &JsonNetStatsTxErrors::fifoErrors, Presence::Optional),
      field("DroppedPackets", &JsonNetStatsTxErrors::droppedPackets, Presence::Optional),
      field("HeartbeatErrors", &JsonNetStatsTxErrors::heartbeatErrors, Presence::Optional),
      field("WindowErrors", &JsonNetStatsTxErrors::windowErrors, Presence::Optional),
      field("Jabbers", &JsonNetStatsTxErrors::jabbers, Presence::Optional),
      field("FcsErrors", &JsonNetStatsTxErrors::fcsErrors, Presence::Optional),
      field("Collisions", &JsonNetStatsTxErrors::collisions, Presence::Optional),
      field("SingleCollisionFrames", &JsonNetStatsTxErrors::singleCollisionFrames, Presence::Optional),
      field("MultipleCollisionFrames", &JsonNetStatsTxErrors::multipleCollisionFrames, Presence::Optional),
      field("DeferredTransmissions", &JsonNetStatsTxErrors::deferredTransmissions, Presence::Optional),
      field("LateCollisions", &JsonNetStatsTxErrors::lateCollisions, Presence::Optional),
      field("ExcessiveCollisions", &JsonNetStatsTxErrors::excessiveCollisions, Presence::Optional),
      field("InternalMacTransmitErrors", &JsonNetStatsTxErrors::internalMacTransmitErrors, Presence::Optional),
      field("CarrierSenseErrors", &JsonNetStatsTxErrors::carrierSenseErrors, Presence::Optional)};
  return f;
}

// Receive discard reasons. These five keys are the record's whole table, so a member left out of a
// table has no key to travel under.
const FieldList<JsonNetStatsRxDiscard>& JsonNetStatsRxDiscard::fields() {
  static const FieldList<JsonNetStatsRxDiscard> f{
      field("General", &JsonNetStatsRxDiscard::general, Presence::Optional),
      field("PolicyEngine", &JsonNetStatsRxDiscard::policyEngine, Presence::Optional),
      field("VlanMembership", &JsonNetStatsRxDiscard::vlanMembership, Presence::Optional),
      field("TagFrame", &JsonNetStatsRxDiscard::tagFrame, Presence::Optional),
      field("TxLinkDown", &JsonNetStatsRxDiscard::txLinkDown, Presence::Optional)};
  return f;
}

// Transmit discard reasons. General, PolicyEngine and VlanMembership match the receive table by
// key; Hoq, Stp, HoqStall and LoopbackFilter exist only on this side.
const FieldList<JsonNetStatsTxDiscard>& JsonNetStatsTxDiscard::fields() {
  static const FieldList<JsonNetStatsTxDiscard> f{
      field("General", &JsonNetStatsTxDiscard::general, Presence::Optional),
      field("PolicyEngine", &JsonNetStatsTxDiscard::policyEngine, Presence::Optional),
      field("VlanMembership", &JsonNetStatsTxDiscard::vlanMembership, Presence::Optional),
      field("Hoq", &JsonNetStatsTxDiscard::hoq, Presence::Optional),
      field("Stp", &JsonNetStatsTxDiscard::stp, Presence::Optional),
      field("HoqStall", &JsonNetStatsTxDiscard::hoqStall, Presence::Optional),
      field("LoopbackFilter", &JsonNetStatsTxDiscard::loopbackFilter, Presence::Optional)};
  return f;
}

// A one-entry table for discards counted without a receive or transmit side.
const FieldList<JsonNetStatsDiscard>& JsonNetStatsDiscard::fields() {
  static const FieldList<JsonNetStatsDiscard> f{
      field("PortIsolation", &JsonNetStatsDiscard::portIsolation, Presence::Optional)};
  return f;
}

// MAC fault counters, local and remote, kept apart from the RxErrors and TxErrors groups under the
// Errors key of the statistics record.
const FieldList<JsonNetStatsErrors>& JsonNetStatsErrors::fields() {
  static const FieldList<JsonNetStatsErrors> f{
      field("LocalMacFaults", &JsonNetStatsErrors::localMacFaults, Presence::Optional),
      field("RemoteMacFaults", &JsonNetStatsErrors::remoteMacFaults, Presence::Optional)};
  return f;
}

// Pause-frame statistics for one priority class. PriorityClass is a plain optional member, so the
// producer tags each entry with its class; this table neither orders entries by class nor removes
// duplicate classes.
const FieldList<JsonNetStatsFlowCtrlPrio>& JsonNetStatsFlowCtrlPrio::fields() {
  static const FieldList<JsonNetStatsFlowCtrlPrio> f{
      field("PriorityClass", &JsonNetStatsFlowCtrlPrio::priorityClass, Presence::Optional),
      field("TxPauseFrames", &JsonNetStatsFlowCtrlPrio::txPauseFrames, Presence::Optional),
      field("TxPauseDuration", &JsonNetStatsFlowCtrlPrio::txPauseDuration, Presence::Optional),
      field("RxPauseFrames", &JsonNetStatsFlowCtrlPrio::rxPauseFrames, Presence::Optional),
      field("RxPauseDuration", &JsonNetStatsFlowCtrlPrio::rxPauseDuration, Presence::Optional),
      field("RxPauseTransition", &JsonNetStatsFlowCtrlPrio::rxPauseTransition, Presence::Optional)};
  return f;
}

// Link-level XON and XOFF counts for each direction, plus a Priority entry.
const FieldList<JsonNetStatsFlowCtrl>& JsonNetStatsFlowCtrl::fields() {
  static const FieldList<JsonNetStatsFlowCtrl> f{
      field("XonTxCount", &JsonNetStatsFlowCtrl::xonTxCount, Presence::Optional),
      field("XoffTxCount", &JsonNetStatsFlowCtrl::xoffTxCount, Presence::Optional),
      field("XonRxCount", &JsonNetStatsFlowCtrl::xonRxCount, Presence::Optional),
      field("XoffRxCount", &JsonNetStatsFlowCtrl::xoffRxCount, Presence::Optional),
      field("Priority", &JsonNetStatsFlowCtrl::priority, Presence::Optional)};
  return f;
}

// Adapter-level offload counters (TSO, RSC, LRO). The per-queue TSO and LRO counts sit in the
// queue table under their own keys.
const FieldList<JsonNetStatsOffloadCounters>& JsonNetStatsOffloadCounters::fields() {
  static const FieldList<JsonNetStatsOffloadCounters> f{
      field("TsoCount", &JsonNetStatsOffloadCounters::tsoCount, Presence::Optional),
      field("RscCount", &JsonNetStatsOffloadCounters::rscCount, Presence::Optional),
      field("LroFlushed", &JsonNetStatsOffloadCounters::lroFlushed, Presence::Optional),
      field("LroQueued", &JsonNetStatsOffloadCounters::lroQueued, Presence::Optional),
      field("LroSkipped", &JsonNetStatsOffloadCounters::lroSkipped, Presence::Optional)};
  return f;
}

// PHY and block-correction counters. The received and corrected bit counts are separate keys, and
// this file derives no ratio between them.
const FieldList<JsonNetStatsPhyCounters>& JsonNetStatsPhyCounters::fields() {
  static const FieldList<JsonNetStatsPhyCounters> f{
      field("PhySymbolErrors", &JsonNetStatsPhyCounters::phySymbolErrors, Presence::Optional),
      field("SyncHeaderErrors", &JsonNetStatsPhyCounters::syncHeaderErrors, Presence::Optional),
      field("BipErrors", &JsonNetStatsPhyCounters::bipErrors, Presence::Optional),
      field("FcCorrectedBlocks", &JsonNetStatsPhyCounters::fcCorrectedBlocks, Presence::Optional),
      field("RsCorrectedBlocks", &JsonNetStatsPhyCounters::rsCorrectedBlocks, Presence::Optional),
      field("RsUncorrectableBlocks", &JsonNetStatsPhyCounters::rsUncorrectableBlocks, Presence::Optional),
      field("RsNoErrorsBlocks", &JsonNetStatsPhyCounters::rsNoErrorsBlocks, Presence::Optional),
      field("RsSingleErrorBlocks", &JsonNetStatsPhyCounters::rsSingleErrorBlocks, Presence::Optional),
      field("RsCorrectedSymbols", &JsonNetStatsPhyCounters::rsCorrectedSymbols, Presence::Optional),
      field("PhyReceivedBits", &JsonNetStatsPhyCounters::phyReceivedBits, Presence::Optional),
      field("PhyCorrectedBits", &JsonNetStatsPhyCounters::phyCorrectedBits, Presence::Optional)};
  return f;
}

// Traffic counted for each priority class; like the flow-control entries, each entry carries its
// own PriorityClass key.
const FieldList<JsonNetStatsPrioCounters>& JsonNetStatsPrioCounters::fields() {
  static const FieldList<JsonNetStatsPrioCounters> f{
      field("TxFrames", &JsonNetStatsPrioCounters::txFrames, Presence::Optional),
      field("TxOctets", &JsonNetStatsPrioCounters::txOctets, Presence::Optional),
      field("RxFrames", &JsonNetStatsPrioCounters::rxFrames, Presence::Optional),
      field("RxOctets", &JsonNetStatsPrioCounters::rxOctets, Presence::Optional),
      field("RxDiscards", &JsonNetStatsPrioCounters::rxDiscards, Presence::Optional),
      field("PriorityClass", &JsonNetStatsPrioCounters::priorityClass, Presence::Optional)};
  return f;
}

// Statistics for one queue, with TX- and RX-prefixed keys side by side in one table. The table
// brings in no inherited fields, so "Id" here is simply this member's key. It is not the JsonRsrc
// identity that RsrcSet uses to drop duplicates.
const FieldList<JsonNetStatsQueue>& JsonNetStatsQueue::fields() {
  static const FieldList<JsonNetStatsQueue> f{
      field("Id", &JsonNetStatsQueue::id, Presence::Optional),
      field("Size", &JsonNetStatsQueue::size, Presence::Optional),
      field("Resizes", &JsonNetStatsQueue::resizes, Presence::Optional),
      field("PacketCount", &JsonNetStatsQueue::packetCount, Presence::Optional),
      field("ByteCount", &JsonNetStatsQueue::byteCount, Presence::Optional),
      field("TsoPackets", &JsonNetStatsQueue::tsoPackets, Presence::Optional),
      field("TsoBytes", &JsonNetStatsQueue::tsoBytes, Presence::Optional),
      field("TsoFails", &JsonNetStatsQueue::tsoFails, Presence::Optional),
      field("TxBufQueueHi", &JsonNetStatsQueue::txBufQueueHi, Presence::Optional),
      field("TxRingFull", &JsonNetStatsQueue::txRingFull, Presence::Optional),
      field("TxCsumNone", &JsonNetStatsQueue::txCsumNone, Presence::Optional),
      field("TxNop", &JsonNetStatsQueue::txNop, Presence::Optional),
      field("TxInlined", &JsonNetStatsQueue::txInlined, Presence::Optional),
      field("XmitMore", &JsonNetStatsQueue::xmitMore, Presence::Optional),
      field("TxMapFails", &JsonNetStatsQueue::txMapFails, Presence::Optional),
      field("TxIfcDown", &JsonNetStatsQueue::txIfcDown, Presence::Optional),
      field("TxInvalidEthHdr", &JsonNetStatsQueue::txInvalidEthHdr, Presence::Optional),
      field("TxOtherFails", &JsonNetStatsQueue::txOtherFails, Presence::Optional),
      field("LroPackets", &JsonNetStatsQueue::lroPackets, Presence::Optional),
      field("LroBytes", &JsonNetStatsQueue::lroBytes, Presence::Optional),
      field("LroMaxPayload", &JsonNetStatsQueue::lroMaxPayload, Presence::Optional),
      field("LroTimeout", &JsonNetStatsQueue::lroTimeout, Presence::Optional),
      field("LroException", &JsonNetStatsQueue::lroException, Presence::Optional),
      field("LroOther", &JsonNetStatsQueue::lroOther, Presence::Optional),
      field("SwLroQueued", &JsonNetStatsQueue::swLroQueued, Presence::Optional),
      field("SwLroFlushed", &JsonNetStatsQueue::swLroFlushed, Presence::Optional),
      field("SwLroSkipped", &JsonNetStatsQueue::swLroSkipped, Presence::Optional),
      field("RxBufsAllocated", &JsonNetStatsQueue::rxBufsAllocated, Presence::Optional),
      field("RxCsumNone", &JsonNetStatsQueue::rxCsumNone, Presence::Optional),
      field("RxWqeError", &JsonNetStatsQueue::rxWqeError, Presence::Optional),
      field("RxAllocationFails", &JsonNetStatsQueue::rxAllocationFails, Presence::Optional),
      field("RxIfcDown", &JsonNetStatsQueue::rxIfcDown, Presence::Optional)};
  return f;
}

// RDMA connection counts and traffic rates. The rate keys sit beside the counters in one flat
// table, and no key states a unit.
const FieldList<JsonNetStatsRdma>& JsonNetStatsRdma::fields() {
  static const FieldList<JsonNetStatsRdma> f{
      field("AcceptedConns", &JsonNetStatsRdma::acceptedConns, Presence::Optional),
      field("ActiveConns", &JsonNetStatsRdma::activeConns, Presence::Optional),
      field("InitiatedConns", &JsonNetStatsRdma::initiatedConns, Presence::Optional),
      field("ConnErrors", &JsonNetStatsRdma::connErrors, Presence::Optional),
      field("FailedConnAttempts", &JsonNetStatsRdma::failedConnAttempts, Presence::Optional),
      field("InboundByteRate", &JsonNetStatsRdma::inboundByteRate, Presence::Optional),
      field("InboundFrameRate", &JsonNetStatsRdma::inboundFrameRate, Presence::Optional),
      field("OutboundByteRate", &JsonNetStatsRdma::outboundByteRate, Presence::Optional),
      field("OutboundFrameRate", &JsonNetStatsRdma::outboundFrameRate, Presence::Optional)};
  return f;
}

// RDMA hardware error and congestion-notification counters in one flat table with no nested
// records.
const FieldList<JsonNetStatsRdmaHw>& JsonNetStatsRdmaHw::fields() {
  static const FieldList<JsonNetStatsRdmaHw> f{
      field("DuplicateReq", &JsonNetStatsRdmaHw::duplicateReq, Presence::Optional),
      field("ImpliedNaqSeqErr", &JsonNetStatsRdmaHw::impliedNaqSeqErr, Presence::Optional),
      field("NpCnpSent", &JsonNetStatsRdmaHw::npCnpSent, Presence::Optional),
      field("OutOfBuffer", &JsonNetStatsRdmaHw::outOfBuffer, Presence::Optional),
      field("PktSeqError", &JsonNetStatsRdmaHw::pktSeqError, Presence::Optional),
      field("ReqCqeError", &JsonNetStatsRdmaHw::reqCqeError, Presence::Optional),
      field("ReqCqeFlushError", &JsonNetStatsRdmaHw::reqCqeFlushError, Presence::Optional),
      field("ReqRemoteAccessError", &JsonNetStatsRdmaHw::reqRemoteAccessError, Presence::Optional),
      field("RnrNakRetryError", &JsonNetStatsRdmaHw::rnrNakRetryError, Presence::Optional),
      field("ReqRemoteInvReq", &JsonNetStatsRdmaHw::reqRemoteInvReq, Presence::Optional),
      field("RspCqeError", &JsonNetStatsRdmaHw::rspCqeError, Presence::Optional),
      field("RspCqeFlushError", &JsonNetStatsRdmaHw::rspCqeFlushError, Presence::Optional),
      field("RspLocalLenError", &JsonNetStatsRdmaHw::rspLocalLenError, Presence::Optional),
      field("RspRemoteAccessErrors", &JsonNetStatsRdmaHw::rspRemoteAccessErrors, Presence::Optional),
      field("OutOfSeq", &JsonNetStatsRdmaHw::outOfSeq, Presence::Optional),
      field("RpCnpHandled", &JsonNetStatsRdmaHw::rpCnpHandled, Presence::Optional),
      field("RpCnpIgnored", &JsonNetStatsRdmaHw::rpCnpIgnored, Presence::Optional),
      field("RxReadReqs", &JsonNetStatsRdmaHw::rxReadReqs, Presence::Optional),
      field("RxWriteReqs", &JsonNetStatsRdmaHw::rxWriteReqs, Presence::Optional)};
  return f;
}

// RSC packet-size average, aborts and coalesced-packet count, under the Rsc key of the statistics
// record.
const FieldList<JsonNetStatsRscCounters>& JsonNetStatsRscCounters::fields() {
  static const FieldList<JsonNetStatsRscCounters> f{
      field("AvgPktSize", &JsonNetStatsRscCounters::avgPktSize, Presence::Optional),
      field("Aborts", &JsonNetStatsRscCounters::aborts, Presence::Optional),
      field("CoalescedPkts", &JsonNetStatsRscCounters::coalescedPkts, Presence::Optional)};
  return f;
}

// The top-level statistics record: TimeSinceLastReset and a few buffer counters, then one key for
// each nested group defined above. inherit<JsonData>() comes first, so the fields of JsonData's
// own table are handled with this record too. None of the nested groups carries Trim::Empty,
// unlike Members in the connections table, so this table sets no rule for dropping an empty group.
const FieldList<JsonPciePhyNetStats>& JsonPciePhyNetStats::fields() {
  static const FieldList<JsonPciePhyNetStats> f{
      inherit<JsonData>(),
      field("TimeSinceLastReset", &JsonPciePhyNetStats::timeSinceLastReset, Presence::Optional),
      field("SbufsUsed", &JsonPciePhyNetStats::sbufsUsed, Presence::Optional),
      field("SbufsSkipped", &JsonPciePhyNetStats::sbufsSkipped, Presence::Optional),
      field("SbufsCopies", &JsonPciePhyNetStats::sbufsCopies, Presence::Optional),
      field("SbufsFilled", &JsonPciePhyNetStats::sbufsFilled, Presence::Optional),
      field("RxCounters", &JsonPciePhyNetStats::rxCounters, Presence::Optional),
      field("RxDiscard", &JsonPciePhyNetStats::rxDiscard, Presence::Optional),
      field("RxErrors", &JsonPciePhyNetStats::rxErrors, Presence::Optional),
      field("RxQueues", &JsonPciePhyNetStats::rxQueues, Presence::Optional),
      field("TxCounters", &JsonPciePhyNetStats::txCounters, Presence::Optional),
      field("TxErrors", &JsonPciePhyNetStats::txErrors, Presence::Optional),
      field("TxDiscard", &JsonPciePhyNetStats::txDiscard, Presence::Optional),
      field("TxQueues", &JsonPciePhyNetStats::txQueues, Presence::Optional),
      field("Discard", &JsonPciePhyNetStats::discard, Presence::Optional),
      field("Errors", &JsonPciePhyNetStats::errors, Presence::Optional),
      field("FlowCtrl", &JsonPciePhyNetStats::flowCtrl, Presence::Optional),
      field("OffloadCounters", &JsonPciePhyNetStats::offloadCounters, Presence::Optional),
      field("PhyCounters", &JsonPciePhyNetStats::phyCounters, Presence::Optional),
      field("PriorityCounters", &JsonPciePhyNetStats::priorityCounters, Presence::Optional),
      field("RdmaHw", &JsonPciePhyNetStats::rdmaHw, Presence::Optional),
      field("Rdma", &JsonPciePhyNetStats::rdma, Presence::Optional),
      field("Rsc", &JsonPciePhyNetStats::rsc, Presence::Optional)};
  return f;
}

// One network connection: protocol, owning process, packet and byte counts, round-trip times,
// buffer use and congestion state. Its table lists no inherited fields; the table that inherits
// JsonData's fields is the enclosing JsonNetConnections.
const FieldList<JsonNetConnection>& JsonNetConnection::fields() {
  static const FieldList<JsonNetConnection> f{
      field("Protocol", &JsonNetConnection::protocol, Presence::Optional),
      field("Stream", &JsonNetConnection::stream, Presence::Optional),
      field("ProcessName", &JsonNetConnection::processName, Presence::Optional),
      field("ProcessId", &JsonNetConnection::processId, Presence::Optional),
      field("State", &JsonNetConnection::state, Presence::Optional),
      field("Medium", &JsonNetConnection::medium, Presence::Optional),
      field("RxPackets", &JsonNetConnection::rxPackets, Presence::Optional),
      field("RxBytes", &JsonNetConnection::rxBytes, Presence::Optional),
      field("TxPackets", &JsonNetConnection::txPackets, Presence::Optional),
      field("TxBytes", &JsonNetConnection::txBytes, Presence::Optional),
      field("RxDupeBytes", &JsonNetConnection::rxDupeBytes, Presence::Optional),
      field("RxOutOfOrderBytes", &JsonNetConnection::rxOutOfOrderBytes, Presence::Optional),
      field("TxRetransmit", &JsonNetConnection::txRetransmit, Presence::Optional),
      field("RttMin", &JsonNetConnection::rttMin, Presence::Optional),
      field("RttAverage", &JsonNetConnection::rttAverage, Presence::Optional),
      field("RttVar", &JsonNetConnection::rttVar, Presence::Optional),
      field("TxBufSize", &JsonNetConnection::txBufSize, Presence::Optional),
      field("TxBufUsed", &JsonNetConnection::txBufUsed, Presence::Optional),
      field("RxBufSize", &JsonNetConnection::rxBufSize, Presence::Optional),
      field("RxBufUsed", &JsonNetConnection::rxBufUsed, Presence::Optional),
      field("TxUnacked", &JsonNetConnection::txUnacked, Presence::Optional),
      field("TxWindow", &JsonNetConnection::txWindow, Presence::Optional),
      field("TxCongWindow", &JsonNetConnection::txCongWindow, Presence::Optional),
      field("TrafficClass", &JsonNetConnection::trafficClass, Presence::Optional),
      field("TrafficMgtFlags", &JsonNetConnection::trafficMgtFlags, Presence::Optional),
      field("CcAlgorithm", &JsonNetConnection::ccAlgorithm, Presence::Optional)};
  return f;
}

// The list of connections. It inherits JsonData's fields and adds only Members, marked Trim::Empty
// as in JsonRsrcCollection, so trimming can remove an empty member list. Whether a write trims
// first depends on the record's kTrimOnWrite, declared with the class.
const FieldList<JsonNetConnections>& JsonNetConnections::fields() {
  static const FieldList<JsonNetConnections> f{
      inherit<JsonData>(),
      field("Members", &JsonNetConnections::members, Presence::Optional, Trim::Empty)};
  return f;
}

// Status block of the link tool's output. Its keys are lowercase, unlike the capitalized keys of
// the statistics tables, and it is separate from JsonSts and JsonData's status list.
const FieldList<JsonMlxLinkSts>& JsonMlxLinkSts::fields() {
  static const FieldList<JsonMlxLinkSts> f{
      field("code", &JsonMlxLinkSts::code, Presence::Optional),
      field("message", &JsonMlxLinkSts::message, Presence::Optional)};
  return f;
}

// A link speed given as a mask plus values. The table carries both keys as they come and does not
// check that they agree.
const FieldList<JsonMlxLinkSpeed>& JsonMlxLinkSpeed::fields() {
  static const FieldList<JsonMlxLinkSpeed> f{
      field("mask", &JsonMlxLinkSpeed::mask, Presence::Optional),
      field("values", &JsonMlxLinkSpeed::values, Presence::Optional)};
  return f;
}

// Keys here are whole phrases with spaces and are matched exactly as written, so a change of
// spacing or case in the incoming JSON would no longer match these members.
const FieldList<JsonMlxLinkSuppInfo>& JsonMlxLinkSuppInfo::fields() {
  static const FieldList<JsonMlxLinkSuppInfo> f{
      field("Enabled Link Speed", &JsonMlxLinkSuppInfo::enabledLinkSpeed, Presence::Optional),
      field("Supported Cable Speed", &JsonMlxLinkSuppInfo::supportedCableSpeed, Presence::Optional)};
  return f;
}

// Operational link state. Keys such as "FEC" and "Physical state" keep the tool's exact spelling
// and capitalization; they are wire text and must not be changed to the camel case used elsewhere.
const FieldList<JsonMlxLinkOpInfo>& JsonMlxLinkOpInfo::fields() {
  static const FieldList<JsonMlxLinkOpInfo> f{
      field("Auto Negotiation", &JsonMlxLinkOpInfo::autoNegotiation, Presence::Optional),
      field("FEC", &JsonMlxLinkOpInfo::fec, Presence::Optional),
      field("Loopback Mode", &JsonMlxLinkOpInfo::loopbackMode, Presence::Optional),
      field("Physical state", &JsonMlxLinkOpInfo::physicalState, Presence::Optional),
      field("Speed", &JsonMlxLinkOpInfo::speed, Presence::Optional),
      field("State", &JsonMlxLinkOpInfo::state, Presence::Optional),
      field("Width", &JsonMlxLinkOpInfo::width, Presence::Optional)};
  return f;
}

// Transceiver module details. Units appear in the keys, such as "Temperature [C]" and "Voltage
// [mV]", and values can also carry a unit after a blank, which getInt and getDouble cut off. For
// example, "3.28 mA" under "Bias Current [mA]" reads as 3.28.
const FieldList<JsonMlxLinkModuleInfo>& JsonMlxLinkModuleInfo::fields() {
  static const FieldList<JsonMlxLinkModuleInfo> f{
      field("Bias Current [mA]", &JsonMlxLinkModuleInfo::biasCurrent, Presence::Optional),
      field("Cable Technology", &JsonMlxLinkModuleInfo::cableTechnology, Presence::Optional),
      field("Cable Type", &JsonMlxLinkModuleInfo::cableType, Presence::Optional),
      field("Compliance", &JsonMlxLinkModuleInfo::compliance, Presence::Optional),
      field("Digital Diagnostic Monitoring", &JsonMlxLinkModuleInfo::digitalDiagnosticMonitoring, Presence::Optional),
      field("FW Version", &JsonMlxLinkModuleInfo::fwVersion, Presence::Optional),
      field("Identifier", &JsonMlxLinkModuleInfo::identifier, Presence::Optional),
      field("LOS Alarm", &JsonMlxLinkModuleInfo::losAlarm, Presence::Optional),
      field("OUI", &JsonMlxLinkModuleInfo::oui, Presence::Optional),
      field("Power Class", &JsonMlxLinkModuleInfo::powerClass, Presence::Optional),
      field("Rev", &JsonMlxLinkModuleInfo::rev, Presence::Optional),
      field("Rx Power Current [dBm]", &JsonMlxLinkModuleInfo::rxPowerCurrent, Presence::Optional),
      field("Temperature [C]", &JsonMlxLinkModuleInfo::temperature, Presence::Optional),
      field("Transfer Distance [m]", &JsonMlxLinkModuleInfo::transferDistance, Presence::Optional),
      field("Tx Power Current [dBm]", &JsonMlxLinkModuleInfo::txPowerCurrent, Presence::Optional),
      field("Vendor Name", &JsonMlxLinkModuleInfo::vendorName, Presence::Optional),
      field("Vendor Part Number", &JsonMlxLinkModuleInfo::vendorPartNumber, Presence::Optional),
      field("Vendor Serial Number", &JsonMlxLinkModuleInfo::vendorSerialNumber, Presence::Optional),
      field("Voltage [mV]", &JsonMlxLinkModuleInfo::voltage, Presence::Optional),
      field("Wavelength [nm]", &JsonMlxLinkModuleInfo::wavelength, Presence::Optional)};
  return f;
}

// Groups the three info blocks under the tool's section titles "Module Info", "Operational Info"
// and "Supported Info".
const FieldList<JsonMlxLinkOutput>& JsonMlxLinkOutput::fields() {
  static const FieldList<JsonMlxLinkOutput> f{
      field("Module Info", &JsonMlxLinkOutput::moduleInfo, Presence::Optional),
      field("Operational Info", &JsonMlxLinkOutput::operationalInfo, Presence::Optional),
      field("Supported Info", &JsonMlxLinkOutput::supportedInfo, Presence::Optional)};
  return f;
}

// Wraps the output block under the lowercase "output" key.
const FieldList<JsonMlxLinkRslt>& JsonMlxLinkRslt::fields() {
  static const FieldList<JsonMlxLinkRslt> f{
      field("output", &JsonMlxLinkRslt::output, Presence::Optional)};
  return f;
}

// Root of the link tool's JSON. Its "status" key is bound to linkSts, not to JsonData::status.
// This table has no inherit<JsonData>(), so within it the key names only linkSts.
const FieldList<JsonMlxLinkInfo>& JsonMlxLinkInfo::fields() {
  static const FieldList<JsonMlxLinkInfo> f{
      field("result", &JsonMlxLinkInfo::result, Presence::Optional),
      field("status", &JsonMlxLinkInfo::linkSts, Presence::Optional)};
  return f;
}
}  // namespace orv
