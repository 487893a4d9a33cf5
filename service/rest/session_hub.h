#pragma once
// What the HTTP sessions of one worker share: the service, the limits, the connection counts
// (in all and per client address) and the upload slot. Lives on the worker's thread.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "rest/http_types.h"
#include "rest/limits.h"

namespace orv {

class SessionHub {
 public:
  SessionHub(asio::any_io_executor ex, WebService& service, ServerLimits limits,
             std::filesystem::path uploadDir);

  WebService& service;
  const ServerLimits limits;
  const std::filesystem::path uploadDir;
  bool uploadBusy = false;
  bool stopping = false;

  // Waits until fewer than maxConnections sessions are open (or the hub stops).
  asio::awaitable<void> waitForSlot();
  // Counts a new session from `address`; false (not counted) when that address already has
  // maxConnectionsPerAddress open.
  bool enter(const std::string& address);
  void leave(const std::string& address);
  int active() const { return active_; }
  void stop();

 private:
  int active_ = 0;
  std::unordered_map<std::string, int> perAddress_;
  asio::steady_timer slotFreed_;
};

}  // namespace orv
