/*
 * Renders the metrics answer by sorting every sample into a per-series bucket and then writing the
 * buckets in series-table order. The pass's own samples are referenced where they lie, while the
 * counters made here (pass totals, HTTP requests, audit entries, sign-in failures, native and
 * host-tool calls, process facts, build info) are collected in a local vector first. Duration
 * histograms go into a parallel per-series list that points into `self`. The writer's refusals are
 * copied to `problems` only when the caller passes a vector.
 */
#include "metrics/metrics_render.h"

#include <array>
#include <vector>

#include "rest/audit_trail.h"

namespace orv {

namespace {

// Borrows the histogram from the `self` snapshot, so an entry is only usable during this call.
struct HistogramSample {
  MetricLabels labels;
  const SelfHistogram* histogram;
};

}  // namespace

std::string metricsRender(ExpoFormat format, const MetricsSnapshot& pass,
                          const MetricsPassTotals& totals, const SelfMetricsSnapshot& self,
                          const SelfProcessFacts& process, std::string_view version,
                          std::vector<std::string>* problems) {
  constexpr size_t kCount = static_cast<size_t>(Series::count_);
  std::array<std::vector<const MetricSample*>, kCount> bySeries;
  std::array<std::vector<HistogramSample>, kCount> histograms;
  std::vector<MetricSample> own;  // the series made here; reserved so pointers stay put
  own.reserve(48 + self.requests.size());

  auto put = [&](Series s, MetricLabels labels, double value) {
    own.push_back(MetricSample{s, std::move(labels), value});
  };
  for (const auto& s : pass.samples) bySeries[static_cast<size_t>(s.series)].push_back(&s);

  put(Series::collectPasses, {}, static_cast<double>(totals.passes));
  put(Series::collectErrors, {{"scope", "function"}}, static_cast<double>(totals.functionErrors));
  put(Series::collectErrors, {{"scope", "list"}}, static_cast<double>(totals.listErrors));
  put(Series::collectErrors, {{"scope", "multipath"}}, static_cast<double>(totals.multipathErrors));
  // With no pass yet the snapshot is empty, so its duration and end time would be zeros; both
  // series are left out instead.
  if (totals.passes > 0) {
    put(Series::collectDuration, {}, pass.durationSeconds);
    put(Series::collectTime, {}, pass.endTimeSeconds);
  }
  for (const auto& r : self.requests)
    put(Series::httpRequests, {{"method", r.method}, {"status", std::to_string(r.status)}},
        static_cast<double>(r.count));
  histograms[static_cast<size_t>(Series::httpDuration)].push_back({{}, &self.requestDuration});
  // Every outcome and reason, seen or not, so that rates start from zero.
  const AuditCounts audit = auditCounts();
  put(Series::auditEntries, {{"outcome", "success"}}, static_cast<double>(audit.success));
  put(Series::auditEntries, {{"outcome", "failure"}}, static_cast<double>(audit.failure));
  put(Series::auditEntries, {{"outcome", "refused"}}, static_cast<double>(audit.refused));
  for (const char* reason : {"bad_credentials", "check_failed", "invalid_token", "client_mismatch",
                             "locked_out", "invalid_client"}) {
    // A reason missing from the audit map still gets a sample, with the value 0.
    auto it = audit.signinFailures.find(reason);
    put(Series::signinFailures, {{"reason", reason}},
        static_cast<double>(it == audit.signinFailures.end() ? 0 : it->second));
  }
  // The native library and the native tool share one family, told apart by a "channel" label. The
  // host tool has its own families and no label at all.
  for (SelfCall kind : {SelfCall::nativeLibrary, SelfCall::nativeTool, SelfCall::hostTool}) {
    const auto& c = self.calls[static_cast<size_t>(kind)];
    const bool host = kind == SelfCall::hostTool;
    MetricLabels labels;
    if (!host)
      labels.emplace_back("channel", std::string(kSelfCallNames[static_cast<size_t>(kind)]));
    put(host ? Series::toolRuns : Series::nativeCalls, labels, static_cast<double>(c.runs));
    put(host ? Series::toolFailures : Series::nativeFailures, labels,
        static_cast<double>(c.failures));
    histograms[static_cast<size_t>(host ? Series::toolDuration : Series::nativeDuration)].push_back(
        {labels, &c.duration});
  }
  if (process.residentBytes) put(Series::residentMemory, {}, *process.residentBytes);
  if (process.openFds) put(Series::openFds, {}, *process.openFds);
  if (process.startTimeSeconds) put(Series::startTime, {}, *process.startTimeSeconds);
  if (process.cpuSeconds) put(Series::cpuSeconds, {}, *process.cpuSeconds);
  put(Series::buildInfo, {{"version", std::string(version)}}, 1);
  // Pointers into `own` are taken only after the last put. Within each family the pass's samples
  // therefore come before the ones made here.
  for (const auto& s : own) bySeries[static_cast<size_t>(s.series)].push_back(&s);

  ExpoWriter w(format);
  for (size_t i = 0; i < kCount; ++i) {
    // A series with neither samples nor histograms gets no family header at all.
    if (bySeries[i].empty() && histograms[i].empty()) continue;
    w.family(kMetricSeries[i]);
    for (const auto* s : bySeries[i]) w.sample(s->labels, s->value);
    for (const auto& h : histograms[i])
      w.histogram(h.labels, kSelfDurationBounds, h.histogram->buckets, h.histogram->sum);
  }
  if (problems) *problems = w.problems();
  return std::move(w).finish();
}

}  // namespace orv
