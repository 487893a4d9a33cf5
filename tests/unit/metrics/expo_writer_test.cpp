#include "metrics/expo_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace orv {
namespace {

constexpr MetricDef kCounter{"orv_errors", MetricType::counter, "Errors \\ seen\nso far."};
constexpr MetricDef kGauge{"orv_up", MetricType::gauge, "Up or \"down\"."};
constexpr MetricDef kHisto{"orv_seconds", MetricType::histogram, "Durations."};

TEST(ExpoWriter, PrometheusTextFamiliesCountersAndEscapedLabels) {
  ExpoWriter w(ExpoFormat::prometheus);
  w.family(kCounter);
  w.sample({{"kind", "crc"}, {"path", "C:\\x \"y\"\nz"}}, 3);
  w.family(kGauge);
  w.sample({}, 1);
  // The whole answer: counters typed and written with _total; HELP escapes backslash and line
  // feed but not quotes; label values escape backslash, quote and line feed; no "# EOF".
  EXPECT_EQ(std::move(w).finish(),
            "# HELP orv_errors_total Errors \\\\ seen\\nso far.\n"
            "# TYPE orv_errors_total counter\n"
            "orv_errors_total{kind=\"crc\",path=\"C:\\\\x \\\"y\\\"\\nz\"} 3\n"
            "# HELP orv_up Up or \"down\".\n"
            "# TYPE orv_up gauge\n"
            "orv_up 1\n");
}

TEST(ExpoWriter, OpenMetricsTypesCountersByBareNameAndEndsWithEof) {
  ExpoWriter w(ExpoFormat::openMetrics);
  w.family(kCounter);
  w.sample({}, 0);
  w.family(kGauge);
  w.sample({}, 0.5);
  EXPECT_EQ(std::move(w).finish(),
            "# HELP orv_errors Errors \\\\ seen\\nso far.\n"
            "# TYPE orv_errors counter\n"
            "orv_errors_total 0\n"
            "# HELP orv_up Up or \\\"down\\\".\n"
            "# TYPE orv_up gauge\n"
            "orv_up 0.5\n"
            "# EOF\n");
}

TEST(ExpoWriter, HistogramBucketsAreCumulativeWithInfSumAndCount) {
  ExpoWriter w(ExpoFormat::prometheus);
  w.family(kHisto);
  const std::array<double, 2> bounds{0.1, 1};
  const std::array<uint64_t, 3> counts{2, 0, 1};  // two fast, none middling, one slow
  w.histogram({{"channel", "tool"}}, bounds, counts, 4.25);
  EXPECT_EQ(std::move(w).finish(),
            "# HELP orv_seconds Durations.\n"
            "# TYPE orv_seconds histogram\n"
            "orv_seconds_bucket{channel=\"tool\",le=\"0.1\"} 2\n"
            "orv_seconds_bucket{channel=\"tool\",le=\"1\"} 2\n"
            "orv_seconds_bucket{channel=\"tool\",le=\"+Inf\"} 3\n"
            "orv_seconds_sum{channel=\"tool\"} 4.25\n"
            "orv_seconds_count{channel=\"tool\"} 3\n");
}

TEST(ExpoWriter, ValuesInTheFormsParsersAccept) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-3, "-3"},
      {1e12, "1000000000000"},            // a large whole counter: digits, no exponent
      {0.000512, "0.000512"},             // shortest round-trip form
      {1e300, "1e+300"},                  // beyond whole-number range: exponent form
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpoWriter::formatValue(c.value), c.text) << c.text;
}

TEST(ExpoWriter, NegotiatesOpenMetricsOnlyWhenAsked) {
  const struct {
    const char* accept;
    ExpoFormat want;
  } cases[] = {
      {"", ExpoFormat::prometheus},
      {"*/*", ExpoFormat::prometheus},
      {"text/plain;version=0.0.4", ExpoFormat::prometheus},
      // What Prometheus 2.x sends by default.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       ExpoFormat::openMetrics},
      {"Application/OpenMetrics-Text", ExpoFormat::openMetrics},
      {"application/openmetrics-text; q=0, text/plain", ExpoFormat::prometheus},
      {"application/openmetrics-textual", ExpoFormat::prometheus},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpoWriter::negotiate(c.accept), c.want) << c.accept;
  EXPECT_EQ(ExpoWriter::contentType(ExpoFormat::prometheus),
            "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(ExpoWriter::contentType(ExpoFormat::openMetrics),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
}

}  // namespace
}  // namespace orv
