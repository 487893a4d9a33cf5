/*
 * Tests the SSDP message layer: URNs are parsed, written and compared with the service's own, USN
 * and SERVER values are built, and datagrams are parsed into a type, a header map, the original
 * text and the peer. A parsed search then goes to upnpAnsweredUrn, which decides whether it is
 * answered and with which version, and upnpSearchAnswer writes the reply bytes, which the last
 * test parses back as a response.
 */
#include "ssdp/upnp_msg.h"
#include "unit/ssdp/ssdp_test_util.h"

#include <gtest/gtest.h>

#include <regex>

namespace orv {
namespace {

using test::kOwnUrn;

// ---- URN parsing

struct UrnCase {
  // The text is optional so an absent ST header can be passed; service and version are checked
  // only for rows that parse.
  const char* name;
  std::optional<std::string> text;
  bool parses;
  std::string service;
  double version;
};
void PrintTo(const UrnCase& c, std::ostream* os) {
  *os << c.name;
}

class UrnParse : public testing::TestWithParam<UrnCase> {};

TEST_P(UrnParse, FromString) {
  const UrnCase& c = GetParam();
  auto urn = UpnpUrn::fromString(c.text);
  ASSERT_EQ(urn.has_value(), c.parses);
  if (!c.parses) return;
  EXPECT_EQ(urn->service, c.service);
  EXPECT_EQ(urn->version, c.version);
}

// A URN is split on ':' and empty or blank pieces are dropped; exactly five must remain, the first
// must be lowercase "urn", the fourth is the service kept untrimmed, and the fifth is trimmed and
// must parse whole as a finite number. The second and third pieces are not checked. For example,
// "urn::x::service:orvanes-rest:2" loses its two empty pieces and keeps five, with service
// "orvanes-rest" and version 2.
INSTANTIATE_TEST_SUITE_P(
    Table, UrnParse,
    testing::Values(
        UrnCase{"own", kOwnUrn, true, "orvanes-rest", 1},
        UrnCase{"version_1_0", "urn:tarvikor:service:orvanes-rest:1.0", true, "orvanes-rest", 1},
        UrnCase{"other_domain", "urn:other:service:orvanes-rest:1", true, "orvanes-rest", 1},
        UrnCase{"third_piece_not_examined", "urn:x:device:orvanes-rest:3", true, "orvanes-rest", 3},
        UrnCase{"empty_pieces_dropped", "urn::x::service:orvanes-rest:2", true, "orvanes-rest", 2},
        UrnCase{"blank_pieces_dropped", "urn: :x:service:  :orvanes-rest:2", true, "orvanes-rest",
                2},
        UrnCase{"version_blanks", "urn:a:service:orvanes-rest: 0.5 ", true, "orvanes-rest", 0.5},
        UrnCase{"service_not_trimmed", "urn:a:service: orvanes-rest:1", true, " orvanes-rest", 1},
        UrnCase{"absent", std::nullopt, false, "", 0}, UrnCase{"empty", "", false, "", 0},
        UrnCase{"ssdp_all", "ssdp:all", false, "", 0},
        UrnCase{"rootdevice", "upnp:rootdevice", false, "", 0},
        UrnCase{"non_numeric_version", "urn:tarvikor:service:orvanes-rest:one", false, "", 0},
        UrnCase{"trailing_garbage", "urn:tarvikor:service:orvanes-rest:1x", false, "", 0},
        UrnCase{"nan", "urn:tarvikor:service:orvanes-rest:nan", false, "", 0},
        UrnCase{"infinite", "urn:tarvikor:service:orvanes-rest:inf", false, "", 0},
        UrnCase{"first_not_urn", "URN:tarvikor:service:orvanes-rest:1", false, "", 0},
        UrnCase{"four_pieces", "urn:tarvikor:orvanes-rest:1", false, "", 0},
        UrnCase{"six_pieces", "urn:tarvikor:service:orvanes-rest:1:2", false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Versions are written in their shortest form, 2 as "2" and 1.5 as "1.5", and the domain written
// is always the own one, so a URN parsed with version 1.0 is written back identical to kOwnUrn.
TEST(UpnpUrn, TextForm) {
  EXPECT_EQ(UpnpUrn::fromRestCfg().toString(), kOwnUrn);
  EXPECT_EQ((UpnpUrn{"orvanes-rest", 1.5}).toString(), "urn:tarvikor:service:orvanes-rest:1.5");
  EXPECT_EQ((UpnpUrn{"orvanes-rest", 2}).toString(), "urn:tarvikor:service:orvanes-rest:2");
  // Every URN written carries our own domain, whatever the parsed one said.
  EXPECT_EQ(UpnpUrn::fromString("urn:other:service:orvanes-rest:1.0")->toString(), kOwnUrn);
}

// less and greater give the expected results of the own URN against the parsed one, and are
// checked only when the text parses.
struct CompareCase {
  const char* name;
  std::optional<std::string> other;
  bool compatible;
  bool less;     // own < other
  bool greater;  // own > other
};
void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << c.name;
}

class UrnCompare : public testing::TestWithParam<CompareCase> {};

// isCompatible takes the optional directly, so an unparsed search is simply incompatible.
TEST_P(UrnCompare, AgainstOwn) {
  const CompareCase& c = GetParam();
  UpnpUrn own = UpnpUrn::fromRestCfg();
  auto other = UpnpUrn::fromString(c.other);
  EXPECT_EQ(own.isCompatible(other), c.compatible);
  if (!other) return;
  EXPECT_EQ(own < *other, c.less);
  EXPECT_EQ(own > *other, c.greater);
}

// Compatibility needs the exact service text, so a leading blank breaks it. With another service,
// both less and greater come out false whatever the versions, so ordering only holds between URNs
// of the same service.
INSTANTIATE_TEST_SUITE_P(
    Table, UrnCompare,
    testing::Values(
        CompareCase{"same", kOwnUrn, true, false, false},
        CompareCase{"same_as_1_0", "urn:x:service:orvanes-rest:1.0", true, false, false},
        CompareCase{"newer", "urn:x:service:orvanes-rest:2", true, true, false},
        CompareCase{"older", "urn:x:service:orvanes-rest:0.5", true, false, true},
        CompareCase{"other_word_newer", "urn:x:service:other:2", false, false, false},
        CompareCase{"other_word_older", "urn:x:service:other:0", false, false, false},
        CompareCase{"service_with_blank", "urn:x:service: orvanes-rest:2", false, false, false},
        CompareCase{"none", "ssdp:all", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Equality compares versions numerically, so 1.0 equals the own version 1 while 1.5 does not, and
// the domain plays no part.
TEST(UpnpUrn, Equality) {
  EXPECT_TRUE(UpnpUrn::fromRestCfg() == *UpnpUrn::fromString("urn:a:service:orvanes-rest:1.0"));
  EXPECT_FALSE(UpnpUrn::fromRestCfg() == *UpnpUrn::fromString("urn:a:service:orvanes-rest:1.5"));
}

// ---- USN and tokens

TEST(UpnpUsn, NewUuidIsTimeBasedAndKeptByCopy) {
  // Each fromRestCfg call makes a new UUID, and the regex requires version digit 1 in the third
  // group. copy keeps the UUID and swaps the URN, and the two-argument constructor takes a UUID as
  // given; toString joins "uuid:", the UUID, "::" and the URN text.
  UpnpUsn a = UpnpUsn::fromRestCfg();
  UpnpUsn b = UpnpUsn::fromRestCfg();
  std::regex v1("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a.uuid, v1)) << a.uuid;
  EXPECT_NE(a.uuid, b.uuid);
  UpnpUsn c = a.copy(UpnpUrn{"orvanes-rest", 2});
  EXPECT_EQ(c.uuid, a.uuid);
  EXPECT_EQ(c.toString(), "uuid:" + a.uuid + "::urn:tarvikor:service:orvanes-rest:2");
  EXPECT_EQ(UpnpUsn(UpnpUrn::fromRestCfg(), "u-1").toString(), "uuid:u-1::" + kOwnUrn);
}

// The constructor turns underscores into spaces and drops double quotes, while toString writes
// spaces back as underscores and joins the fields as os/osVersion UPnP/2.0 product/version. For
// example, "li_nux" is stored as "li nux" and written as "li_nux".
TEST(UpnpTokens, CleansAndWritesValues) {
  UpnpTokens t("li_nux", "Linux 6.1.0-18-amd64 #1 \"SMP\"_PREEMPT", "Orvane_Storage x", "1.00 14");
  EXPECT_EQ(t.os, "li nux");
  EXPECT_EQ(t.osVersion, "Linux 6.1.0-18-amd64 #1 SMP PREEMPT");
  EXPECT_EQ(t.product, "Orvane Storage x");
  EXPECT_EQ(t.toString(),
            "li_nux/Linux_6.1.0-18-amd64_#1_SMP_PREEMPT UPnP/2.0 Orvane_Storage_x/1.00_14");
}

// Built from this host, so the test expects a Linux host; exactly two spaces in the text means no
// blank survives inside any of the three tokens.
TEST(UpnpTokens, FromThisHost) {
  std::string text = UpnpTokens::fromRestCfg().toString();
  EXPECT_EQ(text.rfind("linux/Linux_", 0), 0u) << text;
  EXPECT_NE(text.find(" UPnP/2.0 Orvane_Storage/1.00.14"), std::string::npos) << text;
  EXPECT_EQ(text.find('"'), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 2) << text;
}

// ---- datagram parser

const UpnpPeer kPeer{"192.0.2.7", 5555};

// type and headers are meaningful only for rows that parse.
struct ParseCase {
  const char* name;
  std::string bytes;
  bool parses;
  UpnpPacketType type;
  std::map<std::string, std::string> headers;
};
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class DatagramParse : public testing::TestWithParam<ParseCase> {};

// The packet keeps the datagram's original bytes and the peer it came from, besides the type and
// headers.
TEST_P(DatagramParse, Parse) {
  const ParseCase& c = GetParam();
  auto packet = upnpParseDatagram(c.bytes, kPeer);
  ASSERT_EQ(packet.has_value(), c.parses);
  if (!c.parses) return;
  EXPECT_EQ(packet->type, c.type);
  EXPECT_EQ(packet->headers, c.headers);
  EXPECT_EQ(packet->text, c.bytes);
  EXPECT_EQ(packet->peer, kPeer);
}

using H = std::map<std::string, std::string>;
// The start line must be exactly one of three forms, case-sensitive and with single spaces;
// surrounding whitespace and leading blank lines are skipped. Header names are upper-cased but not
// trimmed, the value is what follows the first colon without its leading blank, a later duplicate
// replaces an earlier one, and lines without a colon are skipped. A start line ended by a bare LF
// parses when nothing follows, but LF-separated headers refuse the datagram, and any invalid
// UTF-8, whether a stray, overlong, truncated or surrogate sequence, refuses it whole.
INSTANTIATE_TEST_SUITE_P(
    Table, DatagramParse,
    testing::Values(
        ParseCase{"search_lowercase_header", "M-SEARCH * HTTP/1.1\r\nst: a:b\r\n\r\n", true,
                  UpnpPacketType::search, H{{"ST", "a:b"}}},
        ParseCase{"notify", "NOTIFY * HTTP/1.1\r\nNT: x\r\nNTS: ssdp:alive\r\n\r\n", true,
                  UpnpPacketType::notify, H{{"NT", "x"}, {"NTS", "ssdp:alive"}}},
        ParseCase{"response", "HTTP/1.1 200 OK\r\nST: y\r\n\r\n", true, UpnpPacketType::response,
                  H{{"ST", "y"}}},
        ParseCase{"first_line_trimmed", "  M-SEARCH * HTTP/1.1 \t\r\n", true,
                  UpnpPacketType::search, H{}},
        ParseCase{"leading_blank_lines", "\r\n \r\nM-SEARCH * HTTP/1.1\r\nST:x\r\n", true,
                  UpnpPacketType::search, H{{"ST", "x"}}},
        ParseCase{"blank_before_name_kept", "M-SEARCH * HTTP/1.1\r\n ST: v\r\n", true,
                  UpnpPacketType::search, H{{" ST", "v"}}},
        ParseCase{"blank_after_name_kept", "M-SEARCH * HTTP/1.1\r\nST : v\r\n", true,
                  UpnpPacketType::search, H{{"ST ", "v"}}},
        ParseCase{"colons_in_value", "M-SEARCH * HTTP/1.1\r\nHOST: 239.192.65.84:40499\r\n", true,
                  UpnpPacketType::search, H{{"HOST", "239.192.65.84:40499"}}},
        ParseCase{"empty_value", "M-SEARCH * HTTP/1.1\r\nEXT:\r\n", true, UpnpPacketType::search,
                  H{{"EXT", ""}}},
        ParseCase{"later_header_wins", "M-SEARCH * HTTP/1.1\r\nST: a\r\nst: b\r\n", true,
                  UpnpPacketType::search, H{{"ST", "b"}}},
        ParseCase{"line_without_colon_ignored", "M-SEARCH * HTTP/1.1\r\nnonsense\r\nMX: 2\r\n",
                  true, UpnpPacketType::search, H{{"MX", "2"}}},
        ParseCase{"utf8_value", "M-SEARCH * HTTP/1.1\r\nX-NAME: Gr\xC3\xBC\xC3\x9F\r\n", true,
                  UpnpPacketType::search, H{{"X-NAME", "Gr\xC3\xBC\xC3\x9F"}}},
        ParseCase{"bare_lf_whole_start_line", "M-SEARCH * HTTP/1.1\n", true, UpnpPacketType::search,
                  H{}},
        ParseCase{"bare_lf_lines", "M-SEARCH * HTTP/1.1\nST: a:b\n\n", false,
                  UpnpPacketType::search, H{}},
        ParseCase{"lowercase_start_line", "m-search * http/1.1\r\nST: x\r\n", false,
                  UpnpPacketType::search, H{}},
        ParseCase{"double_blank_start_line", "M-SEARCH  * HTTP/1.1\r\nST: x\r\n", false,
                  UpnpPacketType::search, H{}},
        ParseCase{"other_method", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false,
                  UpnpPacketType::search, H{}},
        ParseCase{"only_blank_lines", "\r\n  \r\n\t\r\n", false, UpnpPacketType::search, H{}},
        ParseCase{"empty", "", false, UpnpPacketType::search, H{}},
        ParseCase{"invalid_utf8", "M-SEARCH * HTTP/1.1\r\nST: \xFF\r\n", false,
                  UpnpPacketType::search, H{}},
        ParseCase{"overlong_utf8", "M-SEARCH * HTTP/1.1\r\nST: \xC0\xAF\r\n", false,
                  UpnpPacketType::search, H{}},
        ParseCase{"truncated_utf8", "M-SEARCH * HTTP/1.1\r\nST: \xE2\x82", false,
                  UpnpPacketType::search, H{}},
        ParseCase{"surrogate_utf8", "M-SEARCH * HTTP/1.1\r\nST: \xED\xA0\x80\r\n", false,
                  UpnpPacketType::search, H{}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- search answers

UpnpPacket search(std::optional<std::string> st, UpnpPacketType type = UpnpPacketType::search) {
  // Only the type and an optional ST are set; text and peer stay default, since upnpAnsweredUrn is
  // expected to decide on type and headers alone.
  UpnpPacket p;
  p.type = type;
  if (st) p.headers["ST"] = *st;
  return p;
}

// answered is the URN text the search should be answered with, or empty when it must get no
// answer.
struct AnswerCase {
  const char* name;
  UpnpPacket packet;
  std::optional<std::string> answered;
};
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class SearchAnswered : public testing::TestWithParam<AnswerCase> {};

TEST_P(SearchAnswered, Urn) {
  const AnswerCase& c = GetParam();
  // Passing the own URN as both minimum and maximum means every compatible search is answered with
  // the own version.
  auto urn = upnpAnsweredUrn(c.packet, UpnpUrn::fromRestCfg(), UpnpUrn::fromRestCfg());
  ASSERT_EQ(urn.has_value(), c.answered.has_value());
  if (urn) {
    EXPECT_EQ(urn->toString(), *c.answered);
  }
}

// Only search packets whose ST names the same service are answered, whatever their domain;
// ssdp:all, upnp:rootdevice, a missing ST and notify or response packets get no answer.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchAnswered,
    testing::Values(
        AnswerCase{"own", search(kOwnUrn), kOwnUrn},
        AnswerCase{"other_domain", search("urn:x:service:orvanes-rest:1"), kOwnUrn},
        AnswerCase{"newer_clamped", search("urn:tarvikor:service:orvanes-rest:2"), kOwnUrn},
        AnswerCase{"older_clamped", search("urn:tarvikor:service:orvanes-rest:0.5"), kOwnUrn},
        AnswerCase{"ssdp_all", search("ssdp:all"), std::nullopt},
        AnswerCase{"rootdevice", search("upnp:rootdevice"), std::nullopt},
        AnswerCase{"other_service", search("urn:tarvikor:service:other:1"), std::nullopt},
        AnswerCase{"no_st", search(std::nullopt), std::nullopt},
        AnswerCase{"notify", search(kOwnUrn, UpnpPacketType::notify), std::nullopt},
        AnswerCase{"response", search(kOwnUrn, UpnpPacketType::response), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A version inside the range is kept, and one outside it on either side is answered with the
// maximum: 3 gives 2, and 0 gives 2 as well, not the minimum.
TEST(SearchAnswered, InRangeVersionKept) {
  UpnpUrn min{"orvanes-rest", 1};
  UpnpUrn max{"orvanes-rest", 2};
  EXPECT_EQ(upnpAnsweredUrn(search("urn:a:service:orvanes-rest:1.5"), min, max)->version, 1.5);
  EXPECT_EQ(upnpAnsweredUrn(search("urn:a:service:orvanes-rest:3"), min, max)->version, 2);
  EXPECT_EQ(upnpAnsweredUrn(search("urn:a:service:orvanes-rest:0"), min, max)->version, 2);
}

// Fixed tokens and a fixed UUID make the answer bytes fully predictable.
const UpnpTokens kTokens("linux", "Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC", "Orvane Storage",
                         "1.00.14");
const UpnpUsn kUsn(UpnpUrn::fromRestCfg(), "0c5e2a4e-8f3b-11ee-9d2a-0242ac120002");

TEST(SearchAnswer, ExactBytes) {
  // The answer has a fixed header order, max-age 70 in CACHE-CONTROL, an empty EXT, "/upnp"
  // appended to the given location, and the host name in its own header.
  std::string got = upnpSearchAnswer(UpnpUrn::fromRestCfg(), kUsn, kTokens,
                                     "https://192.168.1.20:40501", "storage-7");
  EXPECT_EQ(
      got,
      "HTTP/1.1 200 OK\r\n"
      "CACHE-CONTROL: max-age=70\r\n"
      "EXT:\r\n"
      "LOCATION: https://192.168.1.20:40501/upnp\r\n"
      "SERVER: linux/Linux_6.1.0-18-amd64_#1_SMP_PREEMPT_DYNAMIC UPnP/2.0 "
      "Orvane_Storage/1.00.14\r\n"
      "ST: urn:tarvikor:service:orvanes-rest:1\r\n"
      "USN: uuid:0c5e2a4e-8f3b-11ee-9d2a-0242ac120002::urn:tarvikor:service:orvanes-rest:1\r\n"
      "TARVIKOR-HOSTNAME: storage-7\r\n"
      "\r\n");
}

TEST(SearchAnswer, WithoutLocationAndAnsweredVersion) {
  // An empty location leaves the LOCATION header out entirely, and ST and USN both carry the
  // answered version 1.5, not the own one.
  std::string got =
      upnpSearchAnswer(UpnpUrn{"orvanes-rest", 1.5}, kUsn, kTokens, std::nullopt, "h");
  EXPECT_EQ(got,
            "HTTP/1.1 200 OK\r\n"
            "CACHE-CONTROL: max-age=70\r\n"
            "EXT:\r\n"
            "SERVER: linux/Linux_6.1.0-18-amd64_#1_SMP_PREEMPT_DYNAMIC UPnP/2.0 "
            "Orvane_Storage/1.00.14\r\n"
            "ST: urn:tarvikor:service:orvanes-rest:1.5\r\n"
            "USN: uuid:0c5e2a4e-8f3b-11ee-9d2a-0242ac120002::urn:tarvikor:service:orvanes-rest:"
            "1.5\r\n"
            "TARVIKOR-HOSTNAME: h\r\n"
            "\r\n");
}

// The answer must parse back through upnpParseDatagram as a response with the same LOCATION and
// host-name values.
TEST(SearchAnswer, ParsesBackAsResponse) {
  std::string got = upnpSearchAnswer(UpnpUrn::fromRestCfg(), kUsn, kTokens,
                                     "https://192.168.1.20:40501", "storage-7");
  auto packet = upnpParseDatagram(got, kPeer);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->type, UpnpPacketType::response);
  EXPECT_EQ(packet->headers.at("LOCATION"), "https://192.168.1.20:40501/upnp");
  EXPECT_EQ(packet->headers.at("TARVIKOR-HOSTNAME"), "storage-7");
}

}  // namespace
}  // namespace orv
