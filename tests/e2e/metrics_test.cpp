// GET /metrics end to end: the real service behind its authentication, both text formats, the
// adapter series of the stand-in inventory, and a library that cannot be used.
#include <gtest/gtest.h>

#include "e2e/orvanesd_process.h"

namespace orv::e2e {
namespace {

class MetricsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.makeP12(svc.p12Password);
    login = svc.addUser("prom", "scrape-pw");
    // Every scrape reads the library afresh, so a change shows in the next answer.
    svc.env["ORVANES_METRICS_CACHE"] = "0";
    svc.start();
    ASSERT_TRUE(svc.waitListening()) << svc.err();
  }

  HttpReply scrape(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), login.begin(), login.end());
    return svc.curl("/metrics", extra);
  }

  static bool has(const std::string& body, const std::string& line) {
    return body.find("\n" + line + "\n") != std::string::npos;
  }

  ServiceProcess svc;
  std::vector<std::string> login;
};

TEST_F(MetricsE2e, CredentialsAsForTheApi) {
  auto none = svc.curl("/metrics");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, "Unauthorized");
  EXPECT_TRUE(none.header("www-authenticate"));
  EXPECT_EQ(svc.curl("/metrics", {"-u", "prom:wrong"}).status, 401);
  // Preflight needs none.
  auto pre = svc.curl("/metrics", {"-X", "OPTIONS"});
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.header("allow"), "OPTIONS, GET");
}

TEST_F(MetricsE2e, TheInventoryAsSeries) {
  auto r = scrape();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  const auto& b = r.body;
  // One line per fact of the sample inventory, as the API names the functions.
  for (const char* line : {
           "orvanes_port_up{function=\"0123\",port=\"0\"} 1",
           "orvanes_port_up{function=\"0400\",port=\"1\"} 0",
           "orvanes_port_link_rate_bytes_per_second{function=\"0400\",port=\"0\"} 12500000000",
           "orvanes_phy_up{function=\"0200\",phy=\"3\"} 0",
           "orvanes_pcie_link_width_lanes{function=\"0123\"} 4",
           "orvanes_pcie_link_max_width_lanes{function=\"0123\"} 8",
           "orvanes_temperature_celsius{function=\"0200\",sensor=\"0\",name=\"Controller\"} 108",
           "orvanes_phy_link_errors_total{function=\"0123\",phy=\"0\",kind=\"crc\"} 3",
           "orvanes_phy_link_errors_total{function=\"0200\",phy=\"0\",kind=\"disparity\"} 3",
           "orvanes_phy_pcie_errors_total{function=\"0300\",phy=\"0\",kind=\"bad_tlp\"} 2",
           "orvanes_phy_network_errors_total{function=\"0400\",phy=\"0\",direction=\"rx\",kind=\"crc\"} 2",
           "orvanes_multipath_path_sets{director=\"0\",state=\"degraded\"} 1",
           "orvanes_diagnostic_issues{function=\"0200\",key=\"overTemp\"} 1",
           "orvanes_diagnostic_issues{function=\"0123\",key=\"pciWidth\"} 1",
           "orvanes_functions 4",
       })
    EXPECT_TRUE(has(b, line)) << line << "\n" << b;
  EXPECT_NE(b.find("\norvanes_transceiver_rx_power_watts{function=\"0123\",connector=\"0\",lane=\"0\"} 0.000512"),
            std::string::npos);
  // The service's own series: the library was called, nothing failed in the pass.
  EXPECT_NE(b.find("orvanes_native_calls_total{channel=\"library\"} "), std::string::npos);
  EXPECT_TRUE(has(b, "orvanes_collect_errors_total{scope=\"function\"} 0"));
  EXPECT_NE(b.find("orvanes_build_info{version=\""), std::string::npos);

  // The first scrape was counted as a request of the service.
  auto again = scrape({"-H", "accept: application/openmetrics-text;version=1.0.0,text/plain;q=0.5"});
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.header("content-type"), "application/openmetrics-text; version=1.0.0; charset=utf-8");
  EXPECT_NE(again.body.find("orvanes_http_requests_total{method=\"GET\",status=\"200\"} "),
            std::string::npos);
  EXPECT_EQ(again.body.substr(again.body.size() - 6), "# EOF\n");
}

TEST_F(MetricsE2e, AnUnusableLibraryLeavesTheAdaptersOutAndSaysSo) {
  // The stand-in's state file holds no JSON: every library call fails.
  writeFile(svc.env["PELK_SIM_STATE"], "{not json");
  auto r = scrape();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.find("orvanes_port_up"), std::string::npos);
  EXPECT_TRUE(has(r.body, "orvanes_collect_errors_total{scope=\"list\"} 1")) << r.body;
  EXPECT_TRUE(has(r.body, "orvanes_collect_errors_total{scope=\"multipath\"} 1")) << r.body;
  EXPECT_NE(r.body.find("orvanes_native_call_failures_total{channel=\"library\"} "),
            std::string::npos);
  EXPECT_NE(r.body.find("orvanes_process_resident_memory_bytes "), std::string::npos);
}

}  // namespace
}  // namespace orv::e2e
