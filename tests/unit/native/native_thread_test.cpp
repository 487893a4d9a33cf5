// The native thread: library operations run there one at a time, in arrival order, while the
// awaiting worker goes on with other work; a full queue answers busy at once.
#include "native/native_thread.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A gate the test opens: operations that pass it hold the native thread until then.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(NativeThread, RunsInOrderOffTheWorkerWhileTheWorkerKeepsServing) {
  NativeThread native;
  asio::io_context io;
  Gate gate;
  std::vector<std::string> log;  // touched on the worker only
  std::vector<std::thread::id> opThreads(3);
  const auto worker = std::this_thread::get_id();

  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto op = nativeRun(native, [&, i] {
            if (i == 0) gate.opened.wait();  // the first one is slow
            opThreads[i] = std::this_thread::get_id();
            return i * 10;
          });
          const int v = co_await std::move(op);
          EXPECT_EQ(std::this_thread::get_id(), worker) << "resumed on the worker";
          log.push_back("op" + std::to_string(v));
        },
        asio::detached);
  }
  // Other work on the worker meanwhile: a timer that fires while the first operation is held,
  // then opens the gate.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer t(io, 20ms);
        co_await t.async_wait(asio::use_awaitable);
        log.push_back("served");
        gate.open.set_value();
      },
      asio::detached);
  io.run();

  EXPECT_EQ(log, (std::vector<std::string>{"served", "op0", "op10", "op20"}));
  for (const auto& id : opThreads) {
    EXPECT_NE(id, worker);
    EXPECT_EQ(id, opThreads[0]) << "every operation on the same thread";
  }
}

// A bound that admits one job too many must not show up as a hang: when no busy answer comes
// within a few seconds, the test opens the gate itself and fails with that.
TEST(NativeThread, BeyondTheWaitingBoundAnswersBusyAtOnceAndTheRestStillRun) {
  NativeThread native(/*maxWaiting=*/2);
  asio::io_context io;
  Gate gate;
  bool gateOpened = false;
  auto openGate = [&] {
    if (!gateOpened) gate.open.set_value();
    gateOpened = true;
  };
  std::vector<std::string> out;
  auto start = [&](int i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          try {
            auto op = nativeRun(native, [&, i] {
              if (i == 0) gate.opened.wait();
              return i;
            });
            const int v = co_await std::move(op);
            out.push_back("done " + std::to_string(v));
          } catch (const NativeBusy& e) {
            out.push_back(std::string("busy ") + std::to_string(i) + ": " + e.what());
            openGate();  // the busy answer came while the others still wait
          }
        },
        asio::detached);
  };
  start(0);
  // Let the first one reach the thread, so two can wait behind it.
  io.run_for(10ms);
  while (native.waiting() != 0) std::this_thread::yield();
  for (int i = 1; i <= 3; ++i) start(i);
  asio::steady_timer watchdog(io, 5s);
  watchdog.async_wait([&](const boost::system::error_code& ec) {
    if (ec || gateOpened) return;
    out.push_back("no busy answer within 5 s");
    openGate();
  });
  io.restart();
  // Runs until every operation has ended; the watchdog is cancelled once they have.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (out.size() < 4) {
          asio::steady_timer t(io, 5ms);
          co_await t.async_wait(asio::use_awaitable);
        }
        watchdog.cancel();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(out, (std::vector<std::string>{
                     std::string("busy 3: ") + kNativeBusyMessage, "done 0", "done 1", "done 2"}));
}

TEST(NativeThread, AFailureIsRethrownOnTheWorkerAndVoidOperationsWork) {
  NativeThread native;
  asio::io_context io;
  std::string caught;
  bool ran = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto fail = nativeRun(native, []() -> int { throw PelkError("library missing"); });
        try {
          co_await std::move(fail);
        } catch (const PelkError& e) {
          caught = e.what();
        }
        auto plain = nativeRun(native, [&] { ran = true; });
        co_await std::move(plain);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(caught, "library missing");
  EXPECT_TRUE(ran);
  EXPECT_EQ(nativeRunBlocking(native, [] { return 7; }), 7);
  EXPECT_THROW(nativeRunBlocking(native, []() -> int { throw PelkError("x"); }), PelkError);
}

}  // namespace
}  // namespace orv
