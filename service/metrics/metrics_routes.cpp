// Metrics routes, in registration order:
//
//  #  method  pattern    handler     registered
//  1  GET     /metrics   getMetrics  always (behind the API's authentication)
#include "metrics/metrics_routes.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <set>

#include "host/self_metrics.h"
#include "native/native_thread.h"
#include "rest/rest_response.h"

namespace orv {

// The pass running now: scrapes that arrive meanwhile wait on its timer, which is cancelled
// when the pass ends.
struct RestServerMetrics::Running {
  explicit Running(const asio::any_io_executor& ex)
      : done(ex, std::chrono::steady_clock::time_point::max()) {}
  asio::steady_timer done;
};

RestServerMetrics::RestServerMetrics(RestServerAuth& c) : core(c) {}

RestServerMetrics::~RestServerMetrics() = default;

void RestServerMetrics::initMetrics(MetricsSource source, std::chrono::milliseconds cacheTime) {
  source_ = std::move(source);
  cacheTime_ = cacheTime;
}

void RestServerMetrics::addRestMetricsHandlers() {
  const std::string path(kMetricsPath);
  core.protectPath(path);
  core.router.add("GET", path, [this](HttpRequest& req) { return getMetrics(req); });
  core.routeMethods.add(path, "GET");
}

asio::awaitable<HttpResponse> RestServerMetrics::getMetrics(HttpRequest& req) {
  const ExpoFormat format = ExpoWriter::negotiate(req.header("accept").value_or(""));
  auto current = currentPass();
  MetricsPass pass = co_await std::move(current);
  HttpResponse rsp;
  rsp.headers.emplace_back("content-type", std::string(ExpoWriter::contentType(format)));
  const auto* methods = core.routeMethods.find(std::string(kMetricsPath));
  for (auto& h : httpHdrCors(methods ? *methods : "OPTIONS", req.header("origin")))
    rsp.headers.push_back(std::move(h));
  const std::string version = core.config.version ? core.config.version->toString() : "";
  std::vector<std::string> problems;
  rsp.body = metricsRender(format, *pass, totals_, selfMetricsSnapshot(), selfProcessFacts(),
                           version, &problems);
  for (const auto& p : problems)
    if (std::find(lastProblems_.begin(), lastProblems_.end(), p) == lastProblems_.end())
      core.logMsg("Metrics: " + p);
  lastProblems_ = std::move(problems);
  co_return rsp;
}

asio::awaitable<MetricsPass> RestServerMetrics::currentPass() {
  if (last_ && std::chrono::steady_clock::now() - lastEnd_ < cacheTime_) co_return last_;
  if (auto running = running_) {
    co_await running->done.async_wait(asio::as_tuple(asio::use_awaitable));
    if (last_) co_return last_;
  }
  auto pass = runPass();
  co_return co_await std::move(pass);
}

asio::awaitable<MetricsPass> RestServerMetrics::runPass() {
  auto ex = co_await asio::this_coro::executor;
  auto running = std::make_shared<Running>(ex);
  running_ = running;

  // Everything the pass needs is copied into it: it shares nothing with this worker.
  MetricsFetch fetch = fetch_ ? fetch_() : metricsNativeFetch(source_);
  std::function<MetricsPass()> task = [fetch = std::move(fetch)]() -> MetricsPass {
    return std::make_shared<const MetricsSnapshot>(metricsCollect(fetch));
  };
  MetricsPass result;
  try {
    if (runner_) {
      auto run = runner_(std::move(task));
      result = co_await std::move(run);
    } else {
      // The pass calls the adapter library: it runs on the native thread, like every library
      // call, while the worker goes on serving.
      auto run = nativeRun(std::move(task));
      result = co_await std::move(run);
    }
  } catch (const std::exception& e) {
    core.logMsg(std::string("Metrics discovery pass failed: ") + e.what());
  }
  if (!result) {
    auto failed = std::make_shared<MetricsSnapshot>();
    failed->listErrors = 1;
    failed->errors.push_back("the discovery pass failed");
    result = std::move(failed);
  }

  // Failures are logged when they first appear, not on every scrape.
  std::set<std::string> before;
  if (last_) before.insert(last_->errors.begin(), last_->errors.end());
  for (const auto& e : result->errors)
    if (!before.contains(e)) core.logMsg("Metrics: " + e);

  ++totals_.passes;
  totals_.functionErrors += static_cast<uint64_t>(result->functionErrors);
  totals_.listErrors += static_cast<uint64_t>(result->listErrors);
  totals_.multipathErrors += static_cast<uint64_t>(result->multipathErrors);
  last_ = result;
  lastEnd_ = std::chrono::steady_clock::now();
  running_.reset();
  running->done.cancel();
  co_return result;
}

}  // namespace orv
