#pragma once
// The metrics family: GET /metrics on the HTTPS port, for Prometheus. Routes:
//
//  #  method  pattern    handler     notes
//  1  GET     /metrics   getMetrics  same credentials as the API (Basic or Bearer), else 401
//
// The answer is the Prometheus text format 0.0.4, or OpenMetrics text 1.0.0 when the scraper's
// "accept" header prefers application/openmetrics-text (q-values weighed, see
// ExpoWriter::negotiate).
//
// Cost: one scrape is at most one discovery pass. Scrapes that arrive while a pass runs wait for
// it, and scrapes within the cache time after it share its result; the pass itself runs on the
// native thread (the thread that makes every native library call; see setPassRunner), so the
// worker serves other requests meanwhile.
//
// Start-up (the integrator's calls):
//   metrics.initMetrics(source, cacheTime);   // after the PCIe family
//   metrics.addRestMetricsHandlers();         // with the other routes
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "metrics/metrics_collect.h"
#include "metrics/metrics_render.h"
#include "rest/rest_auth.h"

namespace orv {

using MetricsPass = std::shared_ptr<const MetricsSnapshot>;
// Runs one pass (a self-contained task) and resumes with its result on the worker.
using MetricsPassRunner = std::function<asio::awaitable<MetricsPass>(std::function<MetricsPass()>)>;

inline constexpr std::string_view kMetricsPath = "/metrics";

class RestServerMetrics {
 public:
  explicit RestServerMetrics(RestServerAuth& core);
  ~RestServerMetrics();
  RestServerMetrics(const RestServerMetrics&) = delete;
  RestServerMetrics& operator=(const RestServerMetrics&) = delete;

  // Where passes read from, and how long a pass's result serves later scrapes.
  void initMetrics(MetricsSource source, std::chrono::milliseconds cacheTime);
  // Registers GET /metrics and its preflight methods, and puts the path behind authentication.
  void addRestMetricsHandlers();

  // How a pass runs. Default: on the native thread (nativeRun), which makes every native library
  // call; the worker awaits the result. Tests run it elsewhere (inline, or after a timer).
  void setPassRunner(MetricsPassRunner runner) { runner_ = std::move(runner); }
  // The calls a pass makes. Default: the native library's (metricsNativeFetch of the source).
  void setFetch(std::function<MetricsFetch()> fetch) { fetch_ = std::move(fetch); }

  asio::awaitable<HttpResponse> getMetrics(HttpRequest& req);
  // The result of the last pass when it is younger than the cache time; else the pass running
  // now, or a new one.
  asio::awaitable<MetricsPass> currentPass();

  const MetricsPassTotals& totals() const { return totals_; }

  RestServerAuth& core;

 private:
  asio::awaitable<MetricsPass> runPass();

  MetricsSource source_;
  std::chrono::milliseconds cacheTime_{5000};
  MetricsPassRunner runner_;
  std::function<MetricsFetch()> fetch_;

  // Worker state: the last result, when it ended, and the waiters of the pass running now.
  MetricsPass last_;
  std::chrono::steady_clock::time_point lastEnd_{};
  struct Running;
  std::shared_ptr<Running> running_;
  MetricsPassTotals totals_;
  // What the writer left out of the last answer, logged when it first appears.
  std::vector<std::string> lastProblems_;
};

}  // namespace orv
