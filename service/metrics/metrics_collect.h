#pragma once
// The adapter series of GET /metrics from one discovery pass.
//
// Fetching and building are apart: metricsCollect() runs the pass through a MetricsFetch (the
// reads the API makes: the native function list, each function read in full with its ports,
// phys, connectors and statistics, the functions of the interface scan read the same way, the
// multipath directors and their path sets) and hands each record to the builders, which take
// plain records and return samples.
//
// A pass is synchronous and self-contained: it shares nothing with the caller, so it may run on
// any thread (the thread that owns the native library, as the service runs it). Its result is
// plain data.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os_props.h"
#include "metrics/metrics_series.h"
#include "native/pelk_ops.h"
#include "pcie/pcie_disc_cfg.h"
#include "records/pcie_records.h"
#include "records/storage_records.h"

namespace orv {

struct MetricSample {
  Series series;
  MetricLabels labels;
  double value = 0;
};

// What one pass found.
struct MetricsSnapshot {
  std::vector<MetricSample> samples;  // adapter and multipath series, in the order built
  int functionsListed = 0;
  // Failures of the pass: functions that could not be read (their series are left out), the
  // function list or the interface scan, the multipath directors and path sets.
  int functionErrors = 0;
  int listErrors = 0;
  int multipathErrors = 0;
  std::vector<std::string> errors;  // what failed, one line each (for the log)
  double durationSeconds = 0;
  double endTimeSeconds = 0;  // since the epoch
};

// ---- building (plain records in, samples out) ------------------------------------------------

// A link rate text of the records ("32 Gb/s", "100 Gb/s", "10000Mb/s", "6.0 Gbps") in bits per
// second; absent for anything else ("Gen4", "Unknown"). The series give it in bytes per second,
// the base unit promtool's naming rules ask for.
std::optional<double> metricsParseRate(std::string_view text);

// The series of one function read in full: info, PCIe link, temperatures, ports, phys with
// their error counters, connectors with their transceiver lanes, diagnostic issues by key (the
// function's own, its ports' and phys'). Nothing without an "Id".
void metricsAddFunction(std::vector<MetricSample>& out, const JsonPcieFunc& func);

// The path sets of one director by state (every state, zero included) and their diagnostic
// issues by key (a path set not online raises mpPsStatus).
void metricsAddPathSets(std::vector<MetricSample>& out, const std::string& mpdId,
                        const std::vector<std::shared_ptr<JsonMpPathSet>>& pathSets);

// ---- fetching ---------------------------------------------------------------------------------

// The native calls of one pass. Each answers the record, or a JsonData with status entries when
// the library refused; an exception counts as a failure too.
struct MetricsFetch {
  std::function<JsonDataPtr()> listFuncs;                          // JsonPcieFuncCollection
  std::function<JsonDataPtr(const JsonPcieFunc& listed)> getFunc;  // JsonPcieFunc
  std::function<JsonDataPtr()> listDirectors;                      // JsonMpDirectorCollection
  std::function<JsonDataPtr(const std::string& mpdPath, const std::string& mpdId)>
      listPathSets;  // JsonMpPathSetCollection
  // The interface scan: each function found, read in full with its elements (JsonPcieFunc), or
  // a JsonData with status entries for one that could not be read.
  std::function<std::vector<JsonDataPtr>()> scanFuncs;
};

// Where a pass reads from: the system's path (/api/v1/Systems/<host>), the discovery method bits
// of the service, the native library and tool, and for the interface scan the platform
// backend's shim NIC factory or lister (those of the PCIe family) and the host's facts.
struct MetricsSource {
  std::string sysPath;
  int32_t discMethod = 1;
  PelkPaths paths;
  PcieNicFactory nicFactory;
  std::function<std::vector<std::unique_ptr<PcieNic>>(const OsProps&)> nicLister;
  OsProps osProps;
};

// The reads of `src`: the native library's functions when the method bits ask for the native
// library, the interface scan's when they ask for it (and a factory or lister is there), the
// multipath directors always.
MetricsFetch metricsNativeFetch(MetricsSource src);

// The interface scan of `src` as the PCIe routes see it: every supported shim NIC's function
// read in full (ports, phys with their statistics, connectors), or the status record of one
// that could not be read. Runs host tools; blocks the caller.
std::vector<JsonDataPtr> metricsScanOsNics(const MetricsSource& src);

// One whole discovery pass, synchronously.
MetricsSnapshot metricsCollect(const MetricsFetch& fetch);

}  // namespace orv
