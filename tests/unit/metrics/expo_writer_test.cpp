/*
 * Pins down the exact text the exposition writer produces in its two formats, Prometheus text and
 * OpenMetrics, by comparing whole answers string for string. A writer is used in a fixed order:
 * family() opens a metric family from a MetricDef, then sample() or histogram() adds its series,
 * and finish(), called on an rvalue, yields the text. A bad sample returns false and is recorded
 * in problems(), while a bad family definition throws std::logic_error. The static helpers
 * formatCanonical, formatValue, negotiate and contentType are checked on their own through tables
 * of input and expected text.
 */
#include "metrics/expo_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace orv {
namespace {

// The help texts carry a backslash, a line feed and double quotes, so the tests can tell which
// format escapes which character; kHisto and kTemp end their names with their unit, which family()
// requires whenever a unit is given.
constexpr MetricDef kCounter{"orv_errors", MetricType::counter, "", "Errors \\ seen\nso far."};
constexpr MetricDef kGauge{"orv_up", MetricType::gauge, "", "Up or \"down\"."};
constexpr MetricDef kHisto{"orv_seconds", MetricType::histogram, "seconds", "Durations."};
constexpr MetricDef kInfo{"orv_build", MetricType::info, "", "Version."};
constexpr MetricDef kTemp{"orv_temperature_celsius", MetricType::gauge, "celsius", "Heat."};

TEST(ExpoWriter, PrometheusTextFamiliesCountersAndEscapedLabels) {
  ExpoWriter w(ExpoFormat::prometheus);
  w.family(kCounter);
  // The label value holds every character that needs escaping: a backslash, two double quotes and
  // a line feed.
  w.sample({{"kind", "crc"}, {"path", "C:\\x \"y\"\nz"}}, 3);
  w.family(kGauge);
  // A sample with no labels is written with no braces at all.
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

// Here a counter is typed under its bare name while its sample still ends in _total, so the TYPE
// line and the sample line differ; HELP text also escapes the double quotes, unlike the Prometheus
// format.
TEST(ExpoWriter, OpenMetricsTypesCountersAndInfoByBareNameWithUnitsAndEndsWithEof) {
  ExpoWriter w(ExpoFormat::openMetrics);
  w.family(kCounter);
  w.sample({}, 0);
  w.family(kGauge);
  // 0.5 is written as given, while the whole numbers 0 and 54 are written with no decimal point,
  // as in the formatValue table further down.
  w.sample({}, 0.5);
  w.family(kTemp);
  w.sample({}, 54);
  // An info family is typed info under its bare name, and its one sample gets the _info suffix.
  w.family(kInfo);
  w.sample({{"version", "1.2"}}, 1);
  EXPECT_EQ(std::move(w).finish(),
            "# HELP orv_errors Errors \\\\ seen\\nso far.\n"
            "# TYPE orv_errors counter\n"
            "orv_errors_total 0\n"
            "# HELP orv_up Up or \\\"down\\\".\n"
            "# TYPE orv_up gauge\n"
            "orv_up 0.5\n"
            "# HELP orv_temperature_celsius Heat.\n"
            "# TYPE orv_temperature_celsius gauge\n"
            "# UNIT orv_temperature_celsius celsius\n"
            "orv_temperature_celsius 54\n"
            "# HELP orv_build Version.\n"
            "# TYPE orv_build info\n"
            "orv_build_info{version=\"1.2\"} 1\n"
            "# EOF\n");
}

// The same two families in Prometheus text: the UNIT line is gone, and the info family is named
// orv_build_info on every line and typed gauge.
TEST(ExpoWriter, PrometheusTextHasNoUnitLinesAndTypesInfoAsGauge) {
  ExpoWriter w(ExpoFormat::prometheus);
  w.family(kTemp);
  w.sample({}, 54);
  w.family(kInfo);
  w.sample({{"version", "1.2"}}, 1);
  EXPECT_EQ(std::move(w).finish(),
            "# HELP orv_temperature_celsius Heat.\n"
            "# TYPE orv_temperature_celsius gauge\n"
            "orv_temperature_celsius 54\n"
            "# HELP orv_build_info Version.\n"
            "# TYPE orv_build_info gauge\n"
            "orv_build_info{version=\"1.2\"} 1\n");
}

TEST(ExpoWriter, HistogramBucketsAreCumulativeWithCanonicalBoundsInfSumAndCount) {
  // The same bucket labels in both formats: a scraper switching formats keeps its series.
  for (ExpoFormat format : {ExpoFormat::prometheus, ExpoFormat::openMetrics}) {
    ExpoWriter w(format);
    w.family(kHisto);
    // Three bounds need four counts, the last being for observations above the highest bound.
    // Traced: the buckets are 2, 2+0=2 and 2+0+0=2, and +Inf gets 2+0+0+1=3, which is also the
    // _count; the sum 4.25 is passed through unchanged.
    const std::array<double, 3> bounds{0.1, 1, 1e6};
    const std::array<uint64_t, 4> counts{2, 0, 0, 1};  // two fast, none middling, one slow
    // Bounds are printed with formatCanonical, so 1 becomes "1.0" and 1e6 becomes "1e+06", the
    // same in both formats.
    EXPECT_TRUE(w.histogram({{"channel", "tool"}}, bounds, counts, 4.25));
    // Only OpenMetrics adds the UNIT line and the closing # EOF; the rest of the expected text is
    // shared.
    const std::string open =
        format == ExpoFormat::openMetrics ? "# UNIT orv_seconds seconds\n" : "";
    const std::string eof = format == ExpoFormat::openMetrics ? "# EOF\n" : "";
    EXPECT_EQ(std::move(w).finish(),
              "# HELP orv_seconds Durations.\n"
              "# TYPE orv_seconds histogram\n" +
                  open +
                  "orv_seconds_bucket{channel=\"tool\",le=\"0.1\"} 2\n"
                  "orv_seconds_bucket{channel=\"tool\",le=\"1.0\"} 2\n"
                  "orv_seconds_bucket{channel=\"tool\",le=\"1e+06\"} 2\n"
                  "orv_seconds_bucket{channel=\"tool\",le=\"+Inf\"} 3\n"
                  "orv_seconds_sum{channel=\"tool\"} 4.25\n"
                  "orv_seconds_count{channel=\"tool\"} 3\n" +
                  eof);
  }
}

// formatCanonical gives bound texts. Whole numbers keep a trailing ".0" and stay in plain digits
// up to 100000.0; 1e6 and above, and 1e-05 and below, switch to exponent form with a sign and two
// digits. Infinity is "+Inf".
TEST(ExpoWriter, CanonicalNumbersAsOpenMetricsReadersCompareThem) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1, "1.0"},
      {0, "0.0"},
      {0.005, "0.005"},
      {2.5, "2.5"},
      {30, "30.0"},
      {100000, "100000.0"},
      {1e6, "1e+06"},
      {1.5e6, "1.5e+06"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {2.5e-07, "2.5e-07"},
      {-1, "-1.0"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  // Each failure prints the expected text, so the failing row can be found without counting.
  for (const auto& c : cases) EXPECT_EQ(ExpoWriter::formatCanonical(c.value), c.text) << c.text;
}

// One bad sample is left out, said why, and the rest of the answer stays readable.
TEST(ExpoWriter, SamplesThatWouldBreakAStrictReaderAreLeftOut) {
  using L = MetricLabels;
  const struct {
    const char* what;
    const MetricDef* def;
    L labels;
    double value;
    const char* why;
  } cases[] = {
      {"another label set in the family", &kGauge, L{{"director", "0"}}, 1, "label names differ"},
      {"the same series again", &kGauge, L{{"function", "A"}}, 2, "written twice"},
      {"an invalid label name", &kGauge, L{{"function", "B"}, {"bad-name", "x"}}, 1,
       "invalid label name"},
      {"a reserved label name", &kGauge, L{{"__name__", "x"}}, 1, "invalid label name"},
      {"le outside a histogram's buckets", &kGauge, L{{"le", "1"}}, 1, "reserved label name"},
      {"a label twice", &kGauge, L{{"function", "C"}, {"function", "D"}}, 1, "twice"},
      {"a negative counter", &kCounter, L{{"function", "A"}}, -1, "negative"},
      {"a NaN counter", &kCounter, L{{"function", "A"}}, std::numeric_limits<double>::quiet_NaN(),
       "negative or NaN"},
      {"an info metric that is not 1", &kInfo, L{{"version", "x"}}, 2, "info metric is 1"},
  };
  // Each row gets a fresh OpenMetrics writer and a first valid sample labelled function="A", with
  // value 1 for info and 0 otherwise; the bad row is then judged against that first sample, which
  // is how differing label sets and repeats are caught.
  for (const auto& c : cases) {
    ExpoWriter w(ExpoFormat::openMetrics);
    w.family(*c.def);
    ASSERT_TRUE(w.sample({{"function", "A"}}, c.def == &kInfo ? 1 : 0)) << c.what;
    // A rejected sample returns false and adds exactly one problem text, which must contain the
    // row's reason.
    EXPECT_FALSE(w.sample(c.labels, c.value)) << c.what;
    ASSERT_EQ(w.problems().size(), 1u) << c.what;
    EXPECT_NE(w.problems()[0].find(c.why), std::string::npos) << c.what << ": " << w.problems()[0];
    const std::string text = std::move(w).finish();
    // Four lines remain: HELP, TYPE, the first sample and # EOF. None of these families has a
    // unit, so there is no UNIT line, and the rejected sample adds no line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << c.what << "\n" << text;
  }
}

// Names come from the series table: a bad one is a programming error, found by the table test.
TEST(ExpoWriter, FamilyNamesThatNoReaderAcceptsAreProgrammingErrors) {
  // Each definition breaks one naming rule: a character, a leading digit, a suffix the writer adds
  // itself, a unit the name does not end with, or a unit on an info metric.
  const MetricDef bad[] = {
      {"orv-dash", MetricType::gauge, "", "x"},
      {"9orv", MetricType::gauge, "", "x"},
      {"orv_errors_total", MetricType::counter, "", "counter named with its suffix"},
      {"orv_latency_sum", MetricType::gauge, "", "a histogram's suffix"},
      {"orv_thing_info", MetricType::gauge, "", "an info metric's suffix"},
      {"orv_latency_seconds", MetricType::gauge, "bytes", "unit not in the name"},
      {"orv_build", MetricType::info, "seconds", "an info metric has no unit"},
  };
  for (const auto& def : bad) {
    // A fresh writer for each row, so one definition's throw cannot affect the next.
    ExpoWriter w(ExpoFormat::prometheus);
    EXPECT_THROW(w.family(def), std::logic_error) << def.name;
  }
  ExpoWriter w(ExpoFormat::prometheus);
  // Opening the same valid family a second time on one writer also throws.
  w.family(kGauge);
  EXPECT_THROW(w.family(kGauge), std::logic_error) << "a family written twice";
}

// formatValue writes sample values, and its rules differ from the canonical bound form. Whole
// numbers get no ".0", 1e12 is written in full digits, 1e300 falls back to exponent form, and the
// special values are +Inf, -Inf and NaN.
TEST(ExpoWriter, ValuesInTheFormsParsersAccept) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-3, "-3"},
      {1e12, "1000000000000"},  // a large whole counter: digits, no exponent
      {0.000512, "0.000512"},   // shortest round-trip form
      {1e300, "1e+300"},        // beyond whole-number range: exponent form
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpoWriter::formatValue(c.value), c.text) << c.text;
}

TEST(ExpoWriter, NegotiatesTheFormatByQValues) {
  constexpr auto om = ExpoFormat::openMetrics;
  constexpr auto text = ExpoFormat::prometheus;
  const struct {
    const char* accept;
    ExpoFormat want;
  } cases[] = {
      {"", text},
      {"*/*", text},
      {"text/plain;version=0.0.4", text},
      // What Prometheus 2.x sends by default.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       om},
      // Prometheus 2.49 and later, scrape_protocols at their default.
      {"application/openmetrics-text;version=1.0.0;q=0.5,application/openmetrics-text;"
       "version=0.0.1;q=0.4,text/plain;version=0.0.4;q=0.3,*/*;q=0.2",
       om},
      // Prometheus 3, which prefers its UTF-8 text (a version we do not write) to OpenMetrics.
      {"text/plain;version=1.0.0;escaping=allow-utf-8;q=0.6,application/openmetrics-text;"
       "version=1.0.0;escaping=allow-utf-8;q=0.5,text/plain;version=0.0.4;q=0.3,*/*;q=0.1",
       om},
      // scrape_protocols: [PrometheusText0.0.4, OpenMetricsText1.0.0]: the text format wins.
      {"text/plain;version=0.0.4;q=0.5,application/openmetrics-text;version=1.0.0;q=0.4,*/*;q=0.3",
       text},
      {"text/plain; q=0.9, application/openmetrics-text; q=0.8", text},
      {"Application/OpenMetrics-Text", om},
      {"application/openmetrics-text; q=0, text/plain", text},
      {"application/openmetrics-text; q=0, */*", text},  // named and refused beats the wildcard
      {"application/*", om},
      {"application/openmetrics-text;q=0.5, text/plain;q=0.5", om},  // tie: the first named
      {"text/plain;q=0.5, application/openmetrics-text;q=0.5", text},
      {"application/openmetrics-text;version=2.0.0", text},             // a version we do not write
      {"application/openmetrics-text;q=high, text/plain;q=0.1", text},  // malformed range
      {"application/openmetrics-text;q=1.5", text},
      {"application/openmetrics-textual", text},
      {"application/json", text},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpoWriter::negotiate(c.accept), c.want) << c.accept;
  // The Content-Type of each answer names the same version that negotiate accepts for its format:
  // 0.0.4 for text and 1.0.0 for OpenMetrics.
  EXPECT_EQ(ExpoWriter::contentType(ExpoFormat::prometheus),
            "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(ExpoWriter::contentType(ExpoFormat::openMetrics),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
}

}  // namespace
}  // namespace orv
