// The checks every message of the web client passes before a plugin acts on it, the address and
// discovery texts, and the window's title-bar choice.
#include <gtest/gtest.h>

#include "engine/message_check.h"
#include "engine/ssdp_text.h"
#include "window_policy.h"

namespace orv::engine {
namespace {

TEST(MessageCheck, AcceptsEachMethodWithItsArguments) {
  const char* good[] = {
      R"({"plugin":"credentials","method":"lookup","id":1,"args":{"service":"srv7:40501","kind":"registration"}})",
      R"({"plugin":"credentials","method":"store","id":2,"args":{"service":"10.0.0.5:40501","kind":"login","value":"{\"user\":\"admin\"}"}})",
      R"({"plugin":"credentials","method":"clear","id":3,"args":{"service":"srv7:40501","kind":"login"}})",
      R"({"plugin":"launcher","method":"open","id":4,"args":{"url":"https://example.org/help"}})",
      R"({"plugin":"launcher","method":"open","id":5,"args":{"url":"mailto:support@example.org"}})",
      R"({"plugin":"window","method":"resize","id":6,"args":{"width":1400,"height":900}})",
      R"({"plugin":"finder","method":"search","id":7})",
      R"({"plugin":"finder","method":"search","id":8,"args":{"timeoutMs":500}})",
      R"({"plugin":"trust","method":"inspect","id":9,"args":{"url":"https://srv7:40501"}})",
  };
  for (const char* text : good) {
    CheckedMessage c = checkMessage(text);
    EXPECT_TRUE(c.message.has_value()) << text << ": " << c.error;
  }
}

TEST(MessageCheck, RefusesMalformedAndHostileMessages) {
  std::string huge =
      R"({"plugin":"credentials","method":"store","id":1,"args":{"service":"a:1","kind":"login","value":")" +
      std::string(kMaxMessageBytes, 'x') + "\"}}";
  std::string bigValue =
      R"({"plugin":"credentials","method":"store","id":1,"args":{"service":"a:1","kind":"login","value":")" +
      std::string(kMaxValueBytes + 1, 'x') + "\"}}";
  std::string fp(95, 'A');
  struct Case {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"[1,2]", "not an object"},
      {"\"text\"", "a string"},
      {"{not json", "broken JSON"},
      {huge, "larger than the message limit"},
      {bigValue, "stored value too large"},
      {R"({"plugin":"launcher","method":"open","args":{"url":"https://a.example"}})", "no id"},
      {R"({"plugin":"launcher","method":"open","id":"7","args":{"url":"https://a.example"}})",
       "id not a number"},
      {R"({"plugin":"launcher","method":"open","id":-1,"args":{"url":"https://a.example"}})",
       "negative id"},
      {R"({"plugin":"shell","method":"run","id":1,"args":{}})", "unknown plugin"},
      {R"({"plugin":"launcher","method":"exec","id":1,"args":{"url":"https://a.example"}})",
       "unknown method"},
      {R"({"plugin":7,"method":"open","id":1})", "plugin not a text"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":"https://a.example"})",
       "args not an object"},
      {R"x({"plugin":"launcher","method":"open","id":1,"args":{"url":"javascript:alert(1)"}})x",
       "javascript: URL"},
      {R"x({"plugin":"launcher","method":"open","id":1,"args":{"url":"JavaScript:alert(1)"}})x",
       "javascript: URL in other case"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"file:///etc/passwd"}})",
       "file: URL"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"data:text/html,<b>x</b>"}})",
       "data: URL"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"ftp://a.example/x"}})",
       "ftp: URL"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"https:///nohost"}})",
       "https without host"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"https://a.example/x y"}})",
       "blank in URL"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"https://a.example/\nx"}})",
       "newline in URL"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"https://user@a.example/"}})",
       "user info in URL"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"https://a.example","extra":1}})",
       "extra argument"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{"url":"https://a.example"},"more":1})",
       "extra member"},
      {R"({"plugin":"launcher","method":"open","id":1,"args":{}})", "missing URL"},
      {R"({"plugin":"window","method":"resize","id":1,"args":{"width":"1200","height":900}})",
       "width a text"},
      {R"({"plugin":"window","method":"resize","id":1,"args":{"width":1200.5,"height":900}})",
       "width a fraction"},
      {R"({"plugin":"window","method":"resize","id":1,"args":{"width":0,"height":900}})",
       "width zero"},
      {R"({"plugin":"window","method":"resize","id":1,"args":{"width":99999999,"height":900}})",
       "width huge"},
      {R"({"plugin":"credentials","method":"store","id":1,"args":{"service":"srv7:40501","kind":"pin","value":"AA"}})",
       "pin written by the client"},
      {R"({"plugin":"credentials","method":"lookup","id":1,"args":{"service":"../../etc","kind":"login"}})",
       "service name with a path"},
      {R"({"plugin":"credentials","method":"lookup","id":1,"args":{"service":"","kind":"login"}})",
       "empty service"},
      {R"({"plugin":"credentials","method":"store","id":1,"args":{"service":"a:1","kind":"login","value":5}})",
       "value not a text"},
      {R"({"plugin":"finder","method":"search","id":1,"args":{"timeoutMs":600000}})",
       "search too long"},
      {R"({"plugin":"trust","method":"inspect","id":1,"args":{"url":"http://srv7:40501"}})",
       "trust of plain http"},
      {R"({"plugin":"trust","method":"inspect","id":1,"args":{"url":"https://srv7:99999"}})",
       "port out of range"},
      {R"({"plugin":"trust","method":"accept","id":1,"args":{"url":"https://srv7","fingerprint":")" +
           fp + "\"}}",
       "fingerprint without colons"},
      {R"({"plugin":"trust","method":"accept","id":1,"args":{"url":"https://srv7","fingerprint":"ab:cd"}})",
       "short fingerprint"},
  };
  for (const auto& c : cases) {
    CheckedMessage r = checkMessage(c.text);
    EXPECT_FALSE(r.message.has_value()) << c.why;
    EXPECT_FALSE(r.error.empty()) << c.why;
  }
}

TEST(MessageCheck, RefusalKeepsTheIdSoTheCallerGetsAnAnswer) {
  CheckedMessage r =
      checkMessage(R"({"plugin":"launcher","method":"open","id":42,"args":{"url":"file:///x"}})");
  ASSERT_TRUE(r.id.has_value());
  EXPECT_EQ(*r.id, 42);
  EXPECT_FALSE(r.message);
}

TEST(ServiceUrl, HostAndPort) {
  struct Case {
    const char* url;
    const char* host;
    int port;
  } cases[] = {{"https://srv7", "srv7", 40501},
               {"https://SRV7.example:40600/api/v1", "srv7.example", 40600},
               {"https://127.0.0.1:1234", "127.0.0.1", 1234},
               {"https://[::1]:40501/", "[::1]", 40501}};
  for (const auto& c : cases) {
    auto a = parseServiceUrl(c.url);
    ASSERT_TRUE(a) << c.url;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
  }
  for (const char* bad : {"http://srv7", "https://", "https://srv7:", "https://srv7:0",
                          "https://a@srv7", "https://srv 7", "srv7:40501", "https://srv7:4x"})
    EXPECT_FALSE(parseServiceUrl(bad)) << bad;
}

TEST(WindowSize, ClampedToTheMinimum) {
  EXPECT_EQ(clampWindowSize(800, 600), std::make_pair(kMinWidth, kMinHeight));
  EXPECT_EQ(clampWindowSize(1400, 700), std::make_pair(1400, kMinHeight));
  EXPECT_EQ(clampWindowSize(1500, 1000), std::make_pair(1500, 1000));
  EXPECT_EQ(clampWindowSize(kMaxSide + 5, 1000), std::make_pair(kMaxSide, 1000));
}

TEST(Fingerprint, Form) {
  unsigned char d[32];
  for (int i = 0; i < 32; ++i) d[i] = static_cast<unsigned char>(i * 8 + 1);
  std::string fp = formatFingerprint(d, 32);
  EXPECT_EQ(fp.substr(0, 9), "01:09:11:");
  EXPECT_TRUE(isFingerprint(fp));
  std::string lower = fp;
  lower[0] = 'a';
  lower[1] = 'b';
  EXPECT_FALSE(isFingerprint(lower));
}

TEST(Ssdp, SearchRequestNamesTheServiceType) {
  std::string req = ssdpSearchRequest(40499, 1);
  EXPECT_EQ(req.rfind("M-SEARCH * HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(req.find("HOST: 239.192.65.84:40499\r\n"), std::string::npos);
  EXPECT_NE(req.find("MAN: \"ssdp:discover\"\r\n"), std::string::npos);
  EXPECT_NE(req.find("ST: urn:tarvikor:service:orvanes-rest:1\r\n"), std::string::npos);
  EXPECT_EQ(req.substr(req.size() - 4), "\r\n\r\n");
}

TEST(Ssdp, AnswersWithTheHostNameAreListed) {
  std::string answer =
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=70\r\nEXT:\r\n"
      "LOCATION: https://10.1.2.3:40501/upnp\r\nSERVER: Linux/6 UPnP/2.0 Orvane/1\r\n"
      "ST: urn:tarvikor:service:orvanes-rest:1\r\nUSN: "
      "uuid:1::urn:tarvikor:service:orvanes-rest:1\r\n"
      "TARVIKOR-HOSTNAME: srv7\r\n\r\n";
  auto a = parseSsdpAnswer(answer);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->location, "https://10.1.2.3:40501");
  EXPECT_EQ(a->hostName, "srv7");

  auto without = [&](const std::string& header) {
    std::string s = answer;
    size_t at = s.find(header);
    s.erase(at, s.find("\r\n", at) + 2 - at);
    return s;
  };
  EXPECT_FALSE(parseSsdpAnswer(without("TARVIKOR-HOSTNAME"))) << "no host name";
  EXPECT_FALSE(parseSsdpAnswer(without("LOCATION"))) << "no location";
  std::string otherType = answer;
  otherType.replace(otherType.find("orvanes-rest:1\r\nUSN"), 14, "other-thing:1");
  EXPECT_FALSE(parseSsdpAnswer(otherType)) << "other service type";
  std::string plainHttp = answer;
  plainHttp.replace(plainHttp.find("https://"), 8, "http://");
  EXPECT_FALSE(parseSsdpAnswer(plainHttp)) << "location not https";
  EXPECT_FALSE(
      parseSsdpAnswer("M-SEARCH * HTTP/1.1\r\nST: urn:tarvikor:service:orvanes-rest:1\r\n\r\n"));
}

TEST(TitleBar, HeaderBarExceptOnX11UnderOtherWindowManagers) {
  EXPECT_FALSE(orv::runner::useHeaderBar(true, "Openbox"));
  EXPECT_FALSE(orv::runner::useHeaderBar(true, ""));
  EXPECT_TRUE(orv::runner::useHeaderBar(true, "GNOME Shell"));
  EXPECT_TRUE(orv::runner::useHeaderBar(false, "Openbox"));
  EXPECT_TRUE(orv::runner::useHeaderBar(false, ""));
}

}  // namespace
}  // namespace orv::engine
