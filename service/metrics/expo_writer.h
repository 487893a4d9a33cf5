#pragma once
// A small writer of the Prometheus text exposition format (version 0.0.4) and of OpenMetrics
// text (1.0.0): HELP and TYPE lines, label value escaping, counters with "_total", histograms
// with cumulative "_bucket" lines, "_sum" and "_count", and the closing "# EOF" of OpenMetrics.
//
// Families are written one after another: family() starts one, then its samples follow. The
// writer does not check names; the series table (metrics_series.h) holds them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

enum class ExpoFormat { prometheus, openMetrics };
enum class MetricType { counter, gauge, histogram };

struct MetricDef {
  std::string_view name;  // full name; counters without their "_total"
  MetricType type;
  std::string_view help;
};

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

class ExpoWriter {
 public:
  explicit ExpoWriter(ExpoFormat format) : format_(format) {}

  // HELP and TYPE of a new family. A counter is typed under its name with "_total" in the
  // Prometheus format and under its bare name in OpenMetrics.
  void family(const MetricDef& def);
  // One sample of the current family (counters get "_total" appended).
  void sample(const MetricLabels& labels, double value);
  // One histogram of the current family. `counts` holds the observations per bucket, not
  // cumulative: one per bound, then one for +Inf.
  void histogram(const MetricLabels& labels, std::span<const double> bounds,
                 std::span<const uint64_t> counts, double sum);

  // The text written so far, closed with "# EOF" in OpenMetrics.
  std::string finish() &&;

  // The content type of an answer in `format`.
  static std::string_view contentType(ExpoFormat format);
  // The format a scraper asks for in its "accept" header: OpenMetrics when it names
  // application/openmetrics-text (without q=0), else the Prometheus text format.
  static ExpoFormat negotiate(std::string_view accept);

  // Label value with backslash, double quote and line feed escaped.
  static std::string escapeLabel(std::string_view value);
  // A value as the formats write it: shortest round-trip form, "+Inf", "-Inf", "NaN".
  static std::string formatValue(double value);

 private:
  void line(std::string_view name, std::string_view suffix, const MetricLabels& labels,
            const std::pair<std::string, std::string>* extra, double value);

  ExpoFormat format_;
  const MetricDef* current_ = nullptr;
  std::string out_;
};

}  // namespace orv
