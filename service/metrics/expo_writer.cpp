/*
 * Builds an exposition text step by step in out_. family() checks a definition, throws on a bad
 * one, writes its header lines and resets the per-family state (current_, labelNames_, series_).
 * sample() and histogram() then pass each record through admit(), which puts rejects into
 * problems_ instead of throwing, and line() writes the accepted sample lines. finish() is callable
 * only on an rvalue: it appends "# EOF" for OpenMetrics and moves the text out. negotiate() parses
 * an accept header into media ranges and weighs each format with Preference.
 */
#include "metrics/expo_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "host/ascii_case.h"

namespace orv {

namespace {

// HELP text: backslash and line feed escaped; OpenMetrics escapes double quotes too.
std::string escapeHelp(std::string_view text, ExpoFormat format) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && format == ExpoFormat::openMetrics) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

// The Prometheus format has no info type, so info is typed gauge there. "unknown" is only reached
// for a value outside the enum.
std::string_view typeName(MetricType type, ExpoFormat format) {
  switch (type) {
    case MetricType::counter:
      return "counter";
    case MetricType::gauge:
      return "gauge";
    case MetricType::histogram:
      return "histogram";
    case MetricType::info:
      return format == ExpoFormat::openMetrics ? "info" : "gauge";
  }
  return "unknown";
}

// The suffix every sample name of a plain (not histogram) family carries.
std::string_view sampleSuffix(MetricType type) {
  switch (type) {
    case MetricType::counter:
      return "_total";
    case MetricType::info:
      return "_info";
    default:
      return "";
  }
}

// Suffixes the formats give a meaning of their own: no family name ends with one.
constexpr std::string_view kReservedSuffixes[] = {"_total", "_created", "_bucket", "_count",
                                                  "_sum",   "_gcount",  "_gsum",   "_info"};

// Strips only spaces and tabs, the white space allowed around header list items and parameters.
void trim(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
}

// Splits `text` at `sep`, each piece trimmed.
std::vector<std::string_view> split(std::string_view text, char sep) {
  // Always returns at least one piece. An empty text gives one empty piece, and "a,,b" gives "a",
  // "", "b"; parseRange rejects the empty pieces because they have no '/'.
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    const size_t end = text.find(sep, pos);
    std::string_view piece = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    trim(piece);
    out.push_back(piece);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

// How well one media range of an "accept" header matches a format we write.
enum class Match { none, wildcard, exact };

struct MediaRange {
  std::string_view type;     // e.g. "text/plain", "application/*", "*/*"
  std::string_view version;  // the version parameter, unquoted; empty when absent
  double q = 1;
};

// A media range, or nothing when it is malformed (no "/", a q that is not a number in [0, 1]).
std::optional<MediaRange> parseRange(std::string_view text) {
  auto parts = split(text, ';');
  MediaRange r;
  // parts is never empty, so parts[0] is always present.
  r.type = parts[0];
  if (r.type.find('/') == std::string_view::npos) return std::nullopt;
  for (size_t i = 1; i < parts.size(); ++i) {
    const size_t eq = parts[i].find('=');
    // A parameter without '=' is ignored.
    if (eq == std::string_view::npos) continue;
    std::string_view name = parts[i].substr(0, eq);
    std::string_view value = parts[i].substr(eq + 1);
    trim(name);
    trim(value);
    // A quoted value is unquoted: version="1.0.0" becomes 1.0.0.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (asciiIEquals(name, "q")) {
      double q = -1;
      // from_chars must consume the whole value, so "0.5x" fails. A bad q drops the whole range
      // rather than falling back to 1. The negated range test also rejects NaN.
      auto res = std::from_chars(value.data(), value.data() + value.size(), q);
      if (res.ec != std::errc() || res.ptr != value.data() + value.size() || !(q >= 0 && q <= 1))
        return std::nullopt;
      r.q = q;
    } else if (asciiIEquals(name, "version")) {
      r.version = value;
    }
  }
  return r;
}

Match matchOpenMetrics(const MediaRange& r) {
  if (asciiIEquals(r.type, "application/openmetrics-text"))
    return r.version.empty() || r.version == "1.0.0" || r.version == "0.0.1" ? Match::exact
                                                                             : Match::none;
  if (asciiIEquals(r.type, "application/*") || r.type == "*/*") return Match::wildcard;
  return Match::none;
}

Match matchText(const MediaRange& r) {
  if (asciiIEquals(r.type, "text/plain"))
    return r.version.empty() || r.version == "0.0.4" ? Match::exact : Match::none;
  if (asciiIEquals(r.type, "text/*") || r.type == "*/*") return Match::wildcard;
  return Match::none;
}

// The q a format gets from the header: that of the most specific ranges that name it (the
// highest among them), and the position of the first range giving it.
struct Preference {
  Match match = Match::none;
  double q = 0;
  size_t position = 0;
  void consider(Match m, double rangeQ, size_t pos) {
    if (m == Match::none || m < match) return;
    if (m > match || rangeQ > q) {
      match = m;
      q = rangeQ;
      position = pos;
    }
  }
};

}  // namespace

std::string ExpoWriter::escapeLabel(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ExpoWriter::formatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Whole numbers of counters and gauges without an exponent, as far as a double holds them.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value));
    return std::string(buf, r.ptr);
  }
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string ExpoWriter::formatCanonical(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // The shortest round-trip digits in exponent form tell the decimal exponent.
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string text(buf, sci.ptr);
  const size_t e = text.find('e');
  int exponent = 0;
  // A leading '+' is skipped because from_chars does not accept a plus sign for integers.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  if (exponent < -4 || exponent >= 6) return text;  // "1e-05", "1.5e+06"
  // The fixed form can lack a fraction: 1.0 gives "1", which becomes "1.0", while 2.5 stays "2.5".
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  text.assign(buf, fixed.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

bool ExpoWriter::validMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    // Digits are allowed anywhere but in the first position, so "9x" fails and "x9" passes.
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool ExpoWriter::validLabelName(std::string_view name) {
  // Label names follow the metric name rule except that ':' is not allowed.
  return validMetricName(name) && name.find(':') == std::string_view::npos;
}

std::string_view ExpoWriter::contentType(ExpoFormat format) {
  return format == ExpoFormat::openMetrics
             ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
             : "text/plain; version=0.0.4; charset=utf-8";
}

ExpoFormat ExpoWriter::negotiate(std::string_view accept) {
  Preference om, text;
  size_t position = 0;
  // Positions count only ranges that parse; a malformed range is skipped without taking a
  // position.
  for (std::string_view piece : split(accept, ',')) {
    auto range = parseRange(piece);
    if (!range) continue;
    om.consider(matchOpenMetrics(*range), range->q, position);
    text.consider(matchText(*range), range->q, position);
    ++position;
  }
  // OpenMetrics needs q > 0, since q=0 means not acceptable. A tie goes to the range named first:
  // for "text/plain;q=0.5, application/openmetrics-text;q=0.5" text comes first, so the answer is
  // Prometheus. An empty header also gives Prometheus.
  if (om.q > 0 && (om.q > text.q || (om.q == text.q && om.position < text.position)))
    return ExpoFormat::openMetrics;
  return ExpoFormat::prometheus;
}

void ExpoWriter::family(const MetricDef& def) {
  const std::string_view name = def.name;
  // Every check throws before anything is written or recorded, so a rejected definition leaves
  // out_ and families_ unchanged.
  if (!validMetricName(name)) throw std::logic_error("invalid metric name: " + std::string(name));
  for (std::string_view suffix : kReservedSuffixes)
    if (name.ends_with(suffix))
      throw std::logic_error("metric name with a reserved suffix: " + std::string(name));
  // With unit "seconds" the name must end in "_seconds", as in "read_seconds". An info metric may
  // not have a unit at all.
  if (!def.unit.empty() &&
      (def.type == MetricType::info || !name.ends_with("_" + std::string(def.unit))))
    throw std::logic_error("metric name does not end with its unit: " + std::string(name));
  if (!families_.insert(std::string(name)).second)
    throw std::logic_error("metric family written twice: " + std::string(name));

  // Only a pointer is kept, so `def`, and the strings it views, must outlive the samples written
  // for it.
  current_ = &def;
  labelNames_.clear();
  series_.clear();
  // A counter or info metric is typed under its bare name in OpenMetrics only.
  std::string typed(name);
  // A counter "x" is typed "x_total" in Prometheus and "x" in OpenMetrics.
  if (format_ == ExpoFormat::prometheus) typed += sampleSuffix(def.type);
  out_ += "# HELP ";
  out_ += typed;
  out_ += ' ';
  out_ += escapeHelp(def.help, format_);
  out_ += "\n# TYPE ";
  out_ += typed;
  out_ += ' ';
  out_ += typeName(def.type, format_);
  out_ += '\n';
  // UNIT lines are written in OpenMetrics only.
  if (format_ == ExpoFormat::openMetrics && !def.unit.empty()) {
    out_ += "# UNIT ";
    out_ += typed;
    out_ += ' ';
    out_ += def.unit;
    out_ += '\n';
  }
}

void ExpoWriter::problem(const MetricLabels& labels, std::string_view why) {
  // Labels are shown in the caller's order and escaped as in the output.
  std::string text(current_ ? current_->name : "(no family)");
  text += '{';
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) text += ',';
    text += labels[i].first + "=\"" + escapeLabel(labels[i].second) + '"';
  }
  text += "} left out: ";
  text += why;
  problems_.push_back(std::move(text));
}

// Sorting by name, then value, brings repeated names next to each other, so comparing each name
// with the one before finds them all. The same sorted pairs serve as the series key.
bool ExpoWriter::admit(const MetricLabels& labels, double value) {
  if (!current_) {
    problem(labels, "no family started");
    return false;
  }
  std::vector<std::pair<std::string, std::string>> sorted(labels.begin(), labels.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> names;
  names.reserve(sorted.size());
  for (const auto& [k, v] : sorted) {
    // Names starting with "__" are reserved.
    if (!validLabelName(k) || k.starts_with("__")) {
      problem(labels, "invalid label name \"" + k + "\"");
      return false;
    }
    if (k == "le" || k == "quantile") {
      problem(labels, "reserved label name \"" + k + "\"");
      return false;
    }
    if (!names.empty() && names.back() == k) {
      problem(labels, "label \"" + k + "\" twice");
      return false;
    }
    names.push_back(k);
  }
  const MetricType type = current_->type;
  // For a histogram, admit receives the sum as `value`, so a negative or NaN sum is refused.
  if ((type == MetricType::counter || type == MetricType::histogram) &&
      (std::isnan(value) || value < 0)) {
    problem(labels, "a counter cannot be negative or NaN");
    return false;
  }
  if (type == MetricType::info && value != 1) {
    problem(labels, "an info metric is 1");
    return false;
  }
  // The first admitted sample of a family fixes its label names; later samples must use exactly
  // the same sorted set.
  if (series_.empty()) {
    labelNames_ = std::move(names);
  } else if (names != labelNames_) {
    problem(labels, "label names differ from the family's other series");
    return false;
  }
  // The series key is the set of labels only, so the same labels with a new value are refused.
  if (!series_.insert(std::move(sorted)).second) {
    problem(labels, "series written twice");
    return false;
  }
  return true;
}

// Labels are written in the caller's order, and `extra` (the "le" label) comes last. Braces are
// written only when there is a label.
void ExpoWriter::line(std::string_view suffix, const MetricLabels& labels,
                      const std::pair<std::string, std::string>* extra, std::string_view value) {
  out_ += current_->name;
  out_ += suffix;
  if (!labels.empty() || extra) {
    out_ += '{';
    bool first = true;
    auto add = [&](const std::string& k, const std::string& v) {
      if (!first) out_ += ',';
      first = false;
      out_ += k;
      out_ += "=\"";
      out_ += escapeLabel(v);
      out_ += '"';
    };
    for (const auto& [k, v] : labels) add(k, v);
    if (extra) add(extra->first, extra->second);
    out_ += '}';
  }
  out_ += ' ';
  out_ += value;
  out_ += '\n';
}

bool ExpoWriter::sample(const MetricLabels& labels, double value) {
  // The type check comes before admit, so a refused histogram-family sample does not enter
  // series_. Without a family, admit reports "no family started".
  if (current_ && current_->type == MetricType::histogram) {
    problem(labels, "a histogram needs its buckets");
    return false;
  }
  if (!admit(labels, value)) return false;
  line(sampleSuffix(current_->type), labels, nullptr, formatValue(value));
  return true;
}

bool ExpoWriter::histogram(const MetricLabels& labels, std::span<const double> bounds,
                           std::span<const uint64_t> counts, double sum) {
  if (current_ && current_->type != MetricType::histogram) {
    problem(labels, "not a histogram");
    return false;
  }
  // Bounds are checked before admit, so a histogram refused for its bounds registers no series.
  for (size_t i = 0; i < bounds.size(); ++i)
    if (!std::isfinite(bounds[i]) || (i > 0 && bounds[i] <= bounds[i - 1])) {
      problem(labels, "bucket bounds not finite and rising");
      return false;
    }
  if (!admit(labels, sum)) return false;
  uint64_t cumulative = 0;
  // The loop runs once per bound plus once for +Inf. A missing count adds 0, and counts beyond
  // bounds.size() + 1 are ignored. For bounds {0.1, 1} and counts {2, 3, 1}, the buckets are 2, 5
  // and 6, and _count is 6.
  for (size_t i = 0; i <= bounds.size(); ++i) {
    if (i < counts.size()) cumulative += counts[i];
    std::pair<std::string, std::string> le{
        "le", i < bounds.size() ? formatCanonical(bounds[i]) : std::string("+Inf")};
    line("_bucket", labels, &le, formatValue(static_cast<double>(cumulative)));
  }
  line("_sum", labels, nullptr, formatValue(sum));
  // _count always equals the +Inf bucket.
  line("_count", labels, nullptr, formatValue(static_cast<double>(cumulative)));
  return true;
}

std::string ExpoWriter::finish() && {
  if (format_ == ExpoFormat::openMetrics) out_ += "# EOF\n";
  return std::move(out_);
}

}  // namespace orv
