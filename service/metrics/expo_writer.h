#pragma once
// A small writer of the Prometheus text exposition format (version 0.0.4) and of OpenMetrics
// text (1.0.0): HELP, TYPE and (OpenMetrics) UNIT lines, label value escaping, counters with
// "_total", info metrics with "_info", histograms with cumulative "_bucket" lines, "_sum" and
// "_count", and the closing "# EOF" of OpenMetrics.
//
// Families are written one after another: family() starts one, then its samples follow. The
// writer keeps the answer readable by every strict parser:
//  - a family's name is a valid metric name without a suffix the formats reserve, ends with its
//    unit, and is written once; a table entry that breaks this is a programming error
//    (std::logic_error);
//  - every sample of a family has the same set of label names (valid ones, none reserved, none
//    twice), no series is written twice, a counter is never negative or NaN and an info metric
//    is 1. A sample that breaks this is left out and described in problems(): one bad record
//    must not make the whole scrape unreadable;
//  - numbers of "le" are canonical (1.0, 0.005, 1e-05, +Inf), the same in both formats, so a
//    histogram's series do not change with the format a scraper asks for.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

enum class ExpoFormat { prometheus, openMetrics };
// info: a set of labels with the value 1, named with "_info" (a gauge in the Prometheus format).
enum class MetricType { counter, gauge, histogram, info };

struct MetricDef {
  std::string_view name;  // full name; counters without their "_total", info without "_info"
  MetricType type;
  std::string_view unit;  // the name's unit suffix ("seconds", "bytes_per_second"), or empty
  std::string_view help;
};

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

class ExpoWriter {
 public:
  explicit ExpoWriter(ExpoFormat format) : format_(format) {}

  // HELP, TYPE and UNIT of a new family. A counter is typed under its name with "_total" in the
  // Prometheus format and under its bare name in OpenMetrics; an info metric likewise with
  // "_info" (typed gauge in the Prometheus format).
  void family(const MetricDef& def);
  // One sample of the current family (counters get "_total" appended, info metrics "_info").
  // False when it was left out (see problems()).
  bool sample(const MetricLabels& labels, double value);
  // One histogram of the current family. `counts` holds the observations per bucket, not
  // cumulative: one per bound, then one for +Inf. False when it was left out.
  bool histogram(const MetricLabels& labels, std::span<const double> bounds,
                 std::span<const uint64_t> counts, double sum);

  // The samples left out so far, one line each: which family, which labels, why.
  const std::vector<std::string>& problems() const { return problems_; }

  // The text written so far, closed with "# EOF" in OpenMetrics.
  std::string finish() &&;

  // The content type of an answer in `format`.
  static std::string_view contentType(ExpoFormat format);
  // The format a scraper asks for in its "accept" header, by the media ranges' q-values: the
  // format with the highest q wins (a range names it exactly, by version or without one, or by
  // a wildcard when no range names it); on a tie the one the header names first. Without an
  // acceptable range: the Prometheus text format.
  static ExpoFormat negotiate(std::string_view accept);

  // Label value with backslash, double quote and line feed escaped.
  static std::string escapeLabel(std::string_view value);
  // A sample value as the formats write it: whole numbers without exponent or fraction, else
  // the shortest round-trip form; "+Inf", "-Inf", "NaN".
  static std::string formatValue(double value);
  // A number in its one canonical text (as "le" needs it): the shortest round-trip digits, in
  // exponent form below 1e-4 and from 1e6 on ("1e-05", "1e+06"), else with a fraction ("1.0",
  // "0.005"); "+Inf", "-Inf", "NaN".
  static std::string formatCanonical(double value);

  // A valid metric name ([a-zA-Z_:][a-zA-Z0-9_:]*), and label name ([a-zA-Z_][a-zA-Z0-9_]*).
  static bool validMetricName(std::string_view name);
  static bool validLabelName(std::string_view name);

 private:
  void line(std::string_view suffix, const MetricLabels& labels,
            const std::pair<std::string, std::string>* extra, std::string_view value);
  // Whether the labels may follow the family's earlier samples; records them when they may.
  bool admit(const MetricLabels& labels, double value);
  void problem(const MetricLabels& labels, std::string_view why);

  ExpoFormat format_;
  const MetricDef* current_ = nullptr;
  std::set<std::string, std::less<>> families_;  // names written so far
  // The current family's label names (sorted) and the series written (sorted name/value pairs).
  std::vector<std::string> labelNames_;
  std::set<std::vector<std::pair<std::string, std::string>>> series_;
  std::vector<std::string> problems_;
  std::string out_;
};

}  // namespace orv
