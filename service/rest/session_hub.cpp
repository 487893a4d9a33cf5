/*
 * Keeps the connection counts of one worker and lets an accept loop wait for a free slot: enter
 * and leave adjust the counts, and leave and stop cancel the timer that waitForSlot sleeps on.
 */
#include "rest/session_hub.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace orv {

SessionHub::SessionHub(asio::any_io_executor ex, WebService& service, ServerLimits limits,
                       std::filesystem::path uploadDir)
    : service(service), limits(limits), uploadDir(std::move(uploadDir)), slotFreed_(ex) {}

asio::awaitable<void> SessionHub::waitForSlot() {
  // The timer is set never to expire, so only a cancel from leave or stop wakes it; the loop then
  // checks the count again, and as_tuple keeps the cancellation from being thrown.
  while (active_ >= limits.maxConnections && !stopping) {
    slotFreed_.expires_at(asio::steady_timer::time_point::max());
    co_await slotFreed_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

bool SessionHub::enter(const std::string& address) {
  int& n = perAddress_[address];
  if (n >= limits.maxConnectionsPerAddress) {
    // operator[] has just added a zero entry, which happens only with a limit of zero or below, so
    // it is removed again.
    if (n == 0) perAddress_.erase(address);
    return false;
  }
  ++n;
  ++active_;
  return true;
}

void SessionHub::leave(const std::string& address) {
  auto it = perAddress_.find(address);
  if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
  --active_;
  // A cancel wakes every waiter, and each one checks again whether a slot is free.
  slotFreed_.cancel();
}

void SessionHub::stop() {
  stopping = true;
  slotFreed_.cancel();
}

}  // namespace orv
