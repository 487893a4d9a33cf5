#include "metrics/expo_writer.h"

#include <charconv>
#include <cmath>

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

std::string_view typeName(MetricType type) {
  switch (type) {
    case MetricType::counter:
      return "counter";
    case MetricType::gauge:
      return "gauge";
    case MetricType::histogram:
      return "histogram";
  }
  return "untyped";
}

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

std::string_view ExpoWriter::contentType(ExpoFormat format) {
  return format == ExpoFormat::openMetrics
             ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
             : "text/plain; version=0.0.4; charset=utf-8";
}

ExpoFormat ExpoWriter::negotiate(std::string_view accept) {
  // Each comma-separated media range; parameters after ";". A q of 0 refuses the type.
  size_t pos = 0;
  while (pos <= accept.size()) {
    size_t comma = accept.find(',', pos);
    std::string_view range =
        accept.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    pos = comma == std::string_view::npos ? accept.size() + 1 : comma + 1;
    size_t semi = range.find(';');
    std::string_view type = range.substr(0, semi);
    while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    if (!asciiIEquals(type, "application/openmetrics-text")) continue;
    bool refused = false;
    while (semi != std::string_view::npos) {
      size_t next = range.find(';', semi + 1);
      std::string_view param = range.substr(semi + 1, next == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : next - semi - 1);
      while (!param.empty() && param.front() == ' ') param.remove_prefix(1);
      if (param.starts_with("q=")) {
        std::string_view q = param.substr(2);
        refused = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
      }
      semi = next;
    }
    if (!refused) return ExpoFormat::openMetrics;
  }
  return ExpoFormat::prometheus;
}

void ExpoWriter::family(const MetricDef& def) {
  current_ = &def;
  std::string name(def.name);
  if (def.type == MetricType::counter && format_ == ExpoFormat::prometheus) name += "_total";
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  out_ += escapeHelp(def.help, format_);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += typeName(def.type);
  out_ += '\n';
}

void ExpoWriter::line(std::string_view name, std::string_view suffix, const MetricLabels& labels,
                      const std::pair<std::string, std::string>* extra, double value) {
  out_ += name;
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
  out_ += formatValue(value);
  out_ += '\n';
}

void ExpoWriter::sample(const MetricLabels& labels, double value) {
  if (!current_) return;
  line(current_->name, current_->type == MetricType::counter ? "_total" : "", labels, nullptr,
       value);
}

void ExpoWriter::histogram(const MetricLabels& labels, std::span<const double> bounds,
                           std::span<const uint64_t> counts, double sum) {
  if (!current_) return;
  uint64_t cumulative = 0;
  for (size_t i = 0; i <= bounds.size(); ++i) {
    if (i < counts.size()) cumulative += counts[i];
    std::pair<std::string, std::string> le{
        "le", i < bounds.size() ? formatValue(bounds[i]) : std::string("+Inf")};
    line(current_->name, "_bucket", labels, &le, static_cast<double>(cumulative));
  }
  line(current_->name, "_sum", labels, nullptr, sum);
  line(current_->name, "_count", labels, nullptr, static_cast<double>(cumulative));
}

std::string ExpoWriter::finish() && {
  if (format_ == ExpoFormat::openMetrics) out_ += "# EOF\n";
  return std::move(out_);
}

}  // namespace orv
