#pragma once
// The text of a GET /metrics answer: the adapter series of the last discovery pass, the
// counters of the passes, and the service's own series, written family by family in the order
// of the series table. A sample the writer refuses (a second series with the same labels, a
// label set unlike its family's) is left out and described in `problems` when given.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/self_metrics.h"
#include "metrics/expo_writer.h"
#include "metrics/metrics_collect.h"

namespace orv {

// Totals over every pass since start-up.
struct MetricsPassTotals {
  uint64_t passes = 0;
  uint64_t functionErrors = 0;
  uint64_t listErrors = 0;
  uint64_t multipathErrors = 0;
};

std::string metricsRender(ExpoFormat format, const MetricsSnapshot& pass,
                          const MetricsPassTotals& totals, const SelfMetricsSnapshot& self,
                          const SelfProcessFacts& process, std::string_view version,
                          std::vector<std::string>* problems = nullptr);

}  // namespace orv
