/*
 * Unit tests for the network statistics and link records. Golden fixtures are decoded and
 * pretty-printed back, and the output must match the file exactly; selected members are checked
 * for their decoded values. Further tests pin which records trim empty lists, how lenient the
 * vendor link answer is about missing or null parts, which wrong types throw DecodeError, and how
 * module info text with units is read as numbers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "support/fixture_text.h"
#include "records/netstat_records.h"

namespace orv {
namespace {

// Reads a named file from the records/netstat fixture directory.
std::string readNetstatFixture(const std::string& name) { return test::readFixture("records/netstat", name); }

using test::pretty;

TEST(NetstatRecords, PhyNetStatsGolden) {
  auto text = readNetstatFixture("phy_netstats.json");
  auto s = JsonPciePhyNetStats::fromJson(Json::parse(text));
  // Every key of every counter group reads into its own member and is written back in order.
  EXPECT_EQ(pretty(*s), text);

  ASSERT_TRUE(s->status);
  EXPECT_EQ((*s->status)[0]->severity, JsonStsSev::warning);
  EXPECT_EQ(s->sbufsFilled, "4");
  EXPECT_EQ(s->rxCounters->goodBytes, "18446744073709551615");  // 64-bit counters pass unchanged
  EXPECT_EQ(s->rxCounters->packetsByteMax, "23");
  ASSERT_EQ(s->rxQueues->size(), 2u);
  // Queue ids decode as integers, while the counters stay text.
  EXPECT_EQ((*s->rxQueues)[0]->id, 54);
  EXPECT_EQ((*s->rxQueues)[1]->id, 86);
  EXPECT_EQ((*s->rxQueues)[1]->rxIfcDown, "117");
  ASSERT_TRUE(s->txQueues);
  // A present but empty list decodes as an empty list, not as absent.
  EXPECT_TRUE(s->txQueues->empty());
  // Some counters hold one text value per entry in a list.
  EXPECT_EQ(s->txCounters->queueDepth, (std::vector<std::string>{"132", "1132"}));
  EXPECT_EQ(s->rxErrors->misses, (std::vector<std::string>{"48", "1048"}));
  EXPECT_EQ(s->txDiscard->loopbackFilter, "165");
  EXPECT_EQ((*s->flowCtrl->priority)[1]->priorityClass, 180);
  EXPECT_EQ((*s->flowCtrl->priority)[1]->rxPauseTransition, "185");
  EXPECT_EQ(s->phyCounters->rsCorrectedSymbols, (std::vector<std::string>{"199", "1199"}));
  EXPECT_EQ(s->phyCounters->phyCorrectedBits, "201");
  EXPECT_EQ((*s->priorityCounters)[0]->priorityClass, 207);
  EXPECT_EQ(s->rdmaHw->rxWriteReqs, "226");
  EXPECT_EQ(s->rdma->outboundFrameRate, "235");
  EXPECT_EQ(s->rsc->coalescedPkts, "238");
}

TEST(NetstatRecords, ConnectionsAndVendorLinkGolden) {
  auto text = readNetstatFixture("net_connections.json");
  auto c = JsonNetConnections::fromJson(Json::parse(text));
  EXPECT_EQ(pretty(*c), text);
  ASSERT_EQ(c->members->size(), 2u);
  EXPECT_EQ((*c->members)[0]->processId, 4711);
  EXPECT_EQ((*c->members)[0]->ccAlgorithm, "cubic");
  EXPECT_EQ((*c->members)[0]->rxOutOfOrderBytes, "v11");
  // The second member has no state key, so the state stays absent.
  EXPECT_FALSE((*c->members)[1]->state);

  text = readNetstatFixture("mlx_link_info.json");
  auto m = JsonMlxLinkInfo::fromJson(Json::parse(text));
  EXPECT_EQ(pretty(*m), text);
  EXPECT_EQ(m->linkSts->code, 0);
  EXPECT_FALSE(m->status);  // the tool's "status" is not the status entry list
  const auto& mod = *m->result->output->moduleInfo;
  // Module values keep their units as text; getInt and getDouble parse them when needed.
  EXPECT_EQ(mod.biasCurrent, "6.750 mA");
  EXPECT_EQ(mod.temperature, "45 C");
  EXPECT_EQ(mod.wavelength, "850 nm");
  EXPECT_EQ(m->result->output->operationalInfo->physicalState, "LinkUp");
  EXPECT_EQ(m->result->output->supportedInfo->enabledLinkSpeed->values->size(), 3u);

  // Built in code: the keys with blanks and brackets are written exactly.
  JsonMlxLinkOpInfo op;
  op.fec = "Auto";
  op.autoNegotiation = "ON";
  EXPECT_EQ(op.toJson().dump(), R"({"Auto Negotiation":"ON","FEC":"Auto"})");
  JsonMlxLinkModuleInfo mi;
  mi.rxPowerCurrent = "-1.96 dBm";
  mi.voltage = "3287.4 mV";
  EXPECT_EQ(mi.toJson().dump(), R"({"Rx Power Current [dBm]":"-1.96 dBm","Voltage [mV]":"3287.4 mV"})");
}

TEST(NetstatRecords, Trimming) {
  // Statistics are written as they stand: a present empty list stays.
  JsonPciePhyNetStats s;
  s.rxQueues.emplace();
  s.rxCounters = std::make_shared<JsonNetStatsRxCounters>();
  // Statistics records do not trim, so an empty queue list and an empty counter group are both
  // written.
  EXPECT_EQ(s.toJson().dump(), R"({"RxCounters":{},"RxQueues":[]})");

  // A connection list trims its empty status and member lists.
  JsonNetConnections fresh;
  ASSERT_TRUE(fresh.members);
  EXPECT_EQ(fresh.toJson().dump(), "{}");
  // Writing trims the constructor's empty member list and resets it to absent on the record.
  EXPECT_FALSE(fresh.members);
  auto decoded = JsonNetConnections::fromJson(Json::parse(R"({"Status":[]})"));
  EXPECT_FALSE(decoded->members);  // missing key: absent, not the constructor's empty list
  EXPECT_EQ(decoded->toJson().dump(), "{}");
}

TEST(NetstatRecords, VendorLinkAnswerIsLenientAboutMissingParts) {
  auto m = JsonMlxLinkInfo::fromJson(Json::parse(R"({"status":{"code":0}})"));
  EXPECT_FALSE(m->result);
  // Only the link status is present, and its missing message stays absent.
  EXPECT_EQ(m->linkSts->code, 0);
  EXPECT_FALSE(m->linkSts->message);
  m = JsonMlxLinkInfo::fromJson(Json::parse(
      R"({"result":{"output":{"Module Info":null,"Operational Info":{"Speed":"100G"}}},"status":null})"));
  // A null status and a null module group decode as absent instead of throwing.
  EXPECT_FALSE(m->linkSts);
  EXPECT_FALSE(m->result->output->moduleInfo);
  EXPECT_EQ(m->result->output->operationalInfo->speed, "100G");
}

TEST(NetstatRecords, DecodingFailures) {
  struct Case {
    const char* name;
    const char* json;
    std::function<void(const Json&)> decode;
  } cases[] = {
      {"counter as number", R"({"TimeSinceLastReset":5})", [](const Json& j) { JsonPciePhyNetStats::fromJson(j); }},
      {"nested counter as number", R"({"RxCounters":{"GoodBytes":12}})",
       [](const Json& j) { JsonPciePhyNetStats::fromJson(j); }},
      {"queue id as text", R"({"RxQueues":[{"Id":"1"}]})", [](const Json& j) { JsonPciePhyNetStats::fromJson(j); }},
      {"queue list not an array", R"({"TxQueues":{}})", [](const Json& j) { JsonPciePhyNetStats::fromJson(j); }},
      {"text list as text", R"({"TxCounters":{"QueueDepth":"3"}})",
       [](const Json& j) { JsonPciePhyNetStats::fromJson(j); }},
      {"text list of numbers", R"({"PhyCounters":{"BipErrors":[1,2]}})",
       [](const Json& j) { JsonPciePhyNetStats::fromJson(j); }},
      {"priority class as text", R"({"FlowCtrl":{"Priority":[{"PriorityClass":"3"}]}})",
       [](const Json& j) { JsonPciePhyNetStats::fromJson(j); }},
      {"counter group not an object", R"({"Rsc":[]})", [](const Json& j) { JsonPciePhyNetStats::fromJson(j); }},
      {"bad status entry", R"({"Status":[{}]})", [](const Json& j) { JsonPciePhyNetStats::fromJson(j); }},
      {"process id as text", R"({"Members":[{"ProcessId":"x"}]})",
       [](const Json& j) { JsonNetConnections::fromJson(j); }},
      {"protocol as number", R"({"Members":[{"Protocol":6}]})", [](const Json& j) { JsonNetConnections::fromJson(j); }},
      {"status code as text", R"({"status":{"code":"0"}})", [](const Json& j) { JsonMlxLinkInfo::fromJson(j); }},
      {"module value as number", R"({"result":{"output":{"Module Info":{"Temperature [C]":45}}}})",
       [](const Json& j) { JsonMlxLinkInfo::fromJson(j); }},
      {"speed values not an array", R"({"result":{"output":{"Supported Info":{"Enabled Link Speed":{"values":"1G"}}}}})",
       [](const Json& j) { JsonMlxLinkInfo::fromJson(j); }},
      {"output not an object", R"({"result":{"output":"none"}})", [](const Json& j) { JsonMlxLinkInfo::fromJson(j); }},
  };
  for (const auto& c : cases) {
    // Each case has one wrongly typed value, such as a counter given as a number or a group given
    // as an array, and must throw DecodeError.
    EXPECT_THROW(c.decode(Json::parse(c.json)), DecodeError) << c.name;
  }
}

TEST(NetstatRecords, ModuleInfoNumbers) {
  struct IntCase {
    std::optional<std::string> text;
    std::optional<int64_t> expect;
  } ints[] = {
      {std::nullopt, std::nullopt}, {"12 C", 12}, {"45", 45}, {"-3 dBm", -3}, {"N/A", std::nullopt},
      {"", std::nullopt},           {"3.28 mA", std::nullopt},
  };
  // getInt reads a whole leading number and ignores a unit after a space. A decimal, "N/A" or
  // empty text gives nullopt.
  for (const auto& c : ints) EXPECT_EQ(JsonMlxLinkModuleInfo::getInt(c.text), c.expect) << c.text.value_or("-");

  EXPECT_FALSE(JsonMlxLinkModuleInfo::getDouble(std::nullopt));
  EXPECT_DOUBLE_EQ(*JsonMlxLinkModuleInfo::getDouble("3.28 mA"), 3.28);
  EXPECT_DOUBLE_EQ(*JsonMlxLinkModuleInfo::getDouble("-1.96 dBm"), -1.96);
  EXPECT_DOUBLE_EQ(*JsonMlxLinkModuleInfo::getDouble("45"), 45.0);
  // Where getInt gives nullopt, getDouble throws std::invalid_argument for the same kind of text.
  // A leading blank or letters attached to the number also throw, while "3.28 mA" parses.
  for (const char* bad : {"N/A", "", " 3.2", "3.2x mA"})
    EXPECT_THROW(JsonMlxLinkModuleInfo::getDouble(std::string(bad)), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace orv
