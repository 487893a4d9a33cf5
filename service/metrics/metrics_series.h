#pragma once
// Every series of GET /metrics, in one table: id, name, type, unit, help. Adding a series is one
// line here (and the line that produces its samples). Names follow the Prometheus conventions:
// one "orvanes_" prefix, base units in the name and the unit column (OpenMetrics writes it as
// UNIT), counters written with "_total" and info metrics with "_info" (the writer appends
// them). Each series has one set of label names:
//  - adapter series: `function` (the function's Id as the API names it), with `port`, `phy`,
//    `connector` (plus `lane` for a transceiver lane) or `sensor` (plus `name`) where they
//    belong to one element; phy counters add `kind`, network ones `direction` (rx, tx) too;
//  - multipath series: `director` (the director's Id), with `state` or `key`;
//  - the service's own: `scope`, `method` and `status`, `channel`, `version`.
// A part and the sum of the parts never share one series name: a `sum by` over a family counts
// each event once.
#include <array>
#include <cstddef>

#include "metrics/expo_writer.h"

namespace orv {

// clang-format off
#define ORV_METRIC_SERIES(X) \
  /* adapters, from one discovery pass */ \
  X(functionInfo, "orvanes_function", info, "", "PCIe function, value 1; labels: function, model, serial, firmware, driver, interface (the OS network interface).") \
  X(functions, "orvanes_functions", gauge, "", "PCIe functions found in the last discovery pass (listed by the native adapter library or found by the interface scan), including functions that could not be read.") \
  X(portUp, "orvanes_port_up", gauge, "", "Port state: 1 online (link up), 0 offline (link down).") \
  X(portLinkRate, "orvanes_port_link_rate_bytes_per_second", gauge, "bytes_per_second", "Current link rate of the port in bytes per second (the line rate in bits / 8: 32 Gb/s is 4e9).") \
  X(phyUp, "orvanes_phy_up", gauge, "", "Phy link state: 1 link up, 0 down (disabled, no cable, disabled by errors, link down).") \
  X(phyLinkRate, "orvanes_phy_link_rate_bytes_per_second", gauge, "bytes_per_second", "Current link rate of the phy in bytes per second (the line rate in bits / 8).") \
  X(pcieWidth, "orvanes_pcie_link_width_lanes", gauge, "lanes", "Current PCIe link width of the function in lanes.") \
  X(pcieWidthMax, "orvanes_pcie_link_max_width_lanes", gauge, "lanes", "Widest PCIe link width the function supports, in lanes.") \
  X(pcieGen, "orvanes_pcie_link_generation", gauge, "", "Current PCIe link speed of the function as PCIe generation (1 = 2.5 GT/s, 2 = 5, 3 = 8, 4 = 16, 5 = 32 GT/s).") \
  X(pcieGenMax, "orvanes_pcie_link_max_generation", gauge, "", "Fastest PCIe link speed the function supports, as PCIe generation.") \
  X(temperature, "orvanes_temperature_celsius", gauge, "celsius", "Temperature sensor of the function in degrees Celsius; labels: function, sensor (its Id), name.") \
  X(temperatureWarn, "orvanes_temperature_warning_celsius", gauge, "celsius", "Warning threshold of the temperature sensor in degrees Celsius.") \
  X(temperatureMax, "orvanes_temperature_max_celsius", gauge, "celsius", "Upper threshold of the temperature sensor in degrees Celsius.") \
  X(transceiverTemp, "orvanes_transceiver_temperature_celsius", gauge, "celsius", "Temperature of the connector's transceiver module in degrees Celsius.") \
  X(rxPower, "orvanes_transceiver_rx_power_watts", gauge, "watts", "Received optical power of one lane in watts (the record's milliwatts / 1000).") \
  X(txPower, "orvanes_transceiver_tx_power_watts", gauge, "watts", "Transmitted optical power of one lane in watts (the record's milliwatts / 1000).") \
  X(txBias, "orvanes_transceiver_tx_bias_amperes", gauge, "amperes", "Transmitter bias current of one lane in amperes (the record's milliamperes / 1000).") \
  X(linkErrors, "orvanes_phy_link_errors", counter, "", "Link error counters of a Fibre Channel or SAS phy since its last statistics reset; kind: crc, invalid_words, disparity, loss_of_sync, loss_of_signal, link_failures, primitive_sequence, phy_reset.") \
  X(pcieErrors, "orvanes_phy_pcie_errors", counter, "", "PCIe error counters of a phy since its last statistics reset; kind names the error (bad_tlp, bad_dllp, ecrc, ...).") \
  X(netErrors, "orvanes_phy_network_errors", counter, "", "Network error counters of a phy by kind; direction rx or tx, kind crc, fcs, length, ... (each error of one kind; the adapter's total is orvanes_phy_network_errors_all_total).") \
  X(netErrorsAll, "orvanes_phy_network_errors_all", counter, "", "All network errors of a phy as the adapter totals them, direction rx or tx; includes the kinds of orvanes_phy_network_errors_total and errors of no kind listed there.") \
  X(netDrops, "orvanes_phy_network_drops", counter, "", "Network packets dropped or discarded by a phy; direction rx or tx, kind names the counter.") \
  X(pathSets, "orvanes_multipath_path_sets", gauge, "", "Multipath path sets of a director by state (online, offline, degraded, changed).") \
  X(diagIssues, "orvanes_diagnostic_issues", gauge, "", "Diagnostic issues present on a PCIe function (its own, its ports' and phys'), by key.") \
  X(mpDiagIssues, "orvanes_multipath_diagnostic_issues", gauge, "", "Diagnostic issues present on a multipath director's path sets, by key.") \
  /* the discovery pass itself */ \
  X(collectPasses, "orvanes_collect_passes", counter, "", "Discovery passes run for the metrics; scrapes within the cache time share one.") \
  X(collectErrors, "orvanes_collect_errors", counter, "", "Failures during discovery passes; scope function (that function's series were left out), list, or multipath.") \
  X(collectDuration, "orvanes_collect_duration_seconds", gauge, "seconds", "Duration of the last discovery pass in seconds.") \
  X(collectTime, "orvanes_collect_timestamp_seconds", gauge, "seconds", "End of the last discovery pass, seconds since the epoch.") \
  /* the service itself */ \
  X(httpRequests, "orvanes_http_requests", counter, "", "HTTPS requests answered, by method and status.") \
  X(httpDuration, "orvanes_http_request_duration_seconds", histogram, "seconds", "Time from a request's header to its answer written, in seconds.") \
  X(auditEntries, "orvanes_audit_entries", counter, "", "Audit trail entries by outcome: success, failure, or refused (no privilege, or a record changed since it was read).") \
  X(signinFailures, "orvanes_signin_failures", counter, "", "Failed sign-ins by reason: bad_credentials, check_failed, invalid_token, client_mismatch, locked_out, invalid_client.") \
  X(nativeCalls, "orvanes_native_calls", counter, "", "Calls of the native adapter library; channel library (loaded per call) or tool.") \
  X(nativeFailures, "orvanes_native_call_failures", counter, "", "Native adapter library calls that failed (could not run, or answered a non-zero result).") \
  X(nativeDuration, "orvanes_native_call_duration_seconds", histogram, "seconds", "Duration of native adapter library calls in seconds.") \
  X(toolRuns, "orvanes_host_tool_runs", counter, "", "Host tool runs (ethtool, ip, lspci, ...).") \
  X(toolFailures, "orvanes_host_tool_failures", counter, "", "Host tool runs that could not start, were killed, or exited non-zero.") \
  X(toolDuration, "orvanes_host_tool_duration_seconds", histogram, "seconds", "Duration of host tool runs in seconds.") \
  X(residentMemory, "orvanes_process_resident_memory_bytes", gauge, "bytes", "Resident memory of the service in bytes.") \
  X(openFds, "orvanes_process_open_fds", gauge, "", "Open file descriptors of the service.") \
  X(startTime, "orvanes_process_start_time_seconds", gauge, "seconds", "Start of the service, seconds since the epoch.") \
  X(cpuSeconds, "orvanes_process_cpu_seconds", counter, "seconds", "CPU time of the service (user and system) in seconds.") \
  X(buildInfo, "orvanes_build", info, "", "Version of the service, value 1.")
// clang-format on

enum class Series : size_t {
#define ORV_SERIES_ID(id, name, type, unit, help) id,
  ORV_METRIC_SERIES(ORV_SERIES_ID)
#undef ORV_SERIES_ID
      count_
};

inline constexpr std::array<MetricDef, static_cast<size_t>(Series::count_)> kMetricSeries{{
#define ORV_SERIES_DEF(id, name, type, unit, help) {name, MetricType::type, unit, help},
    ORV_METRIC_SERIES(ORV_SERIES_DEF)
#undef ORV_SERIES_DEF
}};

inline const MetricDef& seriesDef(Series s) {
  return kMetricSeries[static_cast<size_t>(s)];
}

}  // namespace orv
