/*
 * Runs IsoDispatch tasks from Boost.Asio coroutines. isoPostTo turns an io_context executor into
 * the dispatcher's post function, and isoRun wraps a task as something a coroutine can co_await.
 * The tests check four things: the value arrives; an exception thrown by the task is rethrown at
 * the co_await; the coroutine resumes on the thread running the io_context; and captured strings
 * survive the move into the pending operation. Completions are posted to ioc, so ioc.run() must be
 * driving the loop for any coroutine to resume.
 */
#include "host/iso_dispatch_asio.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <thread>

namespace orv {
namespace {

namespace asio = boost::asio;

TEST(IsoDispatchAsioTest, AwaitsResultAndRethrowsFailureOnTheOwnersContext) {
  asio::io_context ioc;
  IsoDispatch d(isoPostTo(ioc.get_executor()));
  auto owner = std::this_thread::get_id();
  int value = 0;
  std::string error;
  bool resumedOnOwner = false;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        // The task runs on another thread, and the coroutine resumes only when ioc runs the posted
        // completion.
        value = co_await isoRun<int>(d, [] { return 41 + 1; });
        resumedOnOwner = std::this_thread::get_id() == owner;
        try {
          co_await isoRun<int>(d, []() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
          error = e.what();
        }
      },
      asio::detached);
  ioc.run();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(resumedOnOwner);
  EXPECT_EQ(error, "boom");
  // Once both tasks have ended, only the owner's own slot is still active.
  EXPECT_EQ(d.active(), 1);
}

TEST(IsoDispatchAsioTest, TaskWithCapturedStringsIsRunOnceAndFreedOnce) {
  asio::io_context ioc;
  IsoDispatch d(isoPostTo(ioc.get_executor()));
  std::string result;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        std::string a = "a report path long enough to live on the heap";
        std::string b = "and another one, also long enough for the heap";
        // Named, not a temporary inside the co_await expression (GCC 12 would destroy that twice).
        std::function<std::string()> task = [a, b] { return a + "|" + b; };
        auto pending = isoRun<std::string>(d, std::move(task));
        // The named pending operation is moved into the co_await, so it is consumed exactly once.
        result = co_await std::move(pending);
      },
      asio::detached);
  ioc.run();
  EXPECT_EQ(result, "a report path long enough to live on the heap|and another one, also long enough for the heap");
}

}  // namespace
}  // namespace orv
