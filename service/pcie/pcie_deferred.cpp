// Work a discovery manager leaves for after the response: adapter restarts scheduled by the
// Windows backend. Kept apart because it needs the Asio timer.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "host/shell.h"
#include "pcie/pcie_disc_mgr.h"

namespace orv {

asio::awaitable<void> PcieDiscMgr::doDeferredActivities() {
  // Nothing is ever scheduled on Linux; skip the wait then.
  if (deferredRestarts.empty()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(3));
  co_await timer.async_wait(asio::use_awaitable);
  for (const auto& name : deferredRestarts) {
    // Names come from the operating system; still, never let one end the quoted argument.
    if (name.find_first_of("\"`$\r\n") != std::string::npos) continue;
    shellExec("powershell.exe",
              {"-NonInteractive", "-Command", "Restart-NetAdapter -Name \"" + name + "\""});
  }
  deferredRestarts.clear();
}

void pcieStartDeferred(std::shared_ptr<PcieDiscMgr> mgr, asio::any_io_executor ex) {
  asio::co_spawn(
      ex, [mgr]() -> asio::awaitable<void> { co_await mgr->doDeferredActivities(); },
      asio::detached);
}

}  // namespace orv
