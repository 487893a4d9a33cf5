#pragma once
// Boost.Asio glue for IsoDispatch: a post hook for an executor and an awaitable `isoRun`.
// Include only in units that already use Asio.
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "host/iso_dispatch.h"

namespace orv {

// A post hook that runs completions on `ex` (the owning worker's executor).
template <class Executor>
IsoDispatch::Post isoPostTo(Executor ex) {
  return [ex](std::function<void()> f) { boost::asio::post(ex, std::move(f)); };
}

// The initiation of isoRun: hands the task to the dispatcher and completes the awaiting
// coroutine from the completion callback.
template <class R>
struct IsoRunOp {
  IsoDispatch* dispatch;
  std::shared_ptr<std::function<R()>> task;

  template <class Handler>
  void operator()(Handler handler) const {
    auto h = std::make_shared<Handler>(std::move(handler));
    dispatch->run<R>(std::move(*task), [h](IsoResult<R> r) {
      std::move(*h)(r.error, r.value ? std::move(*r.value) : R{});
    });
  }
};

// Runs `task` through `dispatch` and resumes with its value; rethrows the task's exception.
// Not itself a coroutine: GCC 12 destroys by-value parameters of a coroutine twice when the
// caller's argument is a temporary inside a co_await expression, so the task is handed straight
// to the initiation instead. Callers: name the task and the returned awaitable before
// co_await-ing it, for the same reason (see the test).
template <class R>
boost::asio::awaitable<R> isoRun(IsoDispatch& dispatch, std::function<R()> task) {
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr, R)>(
      IsoRunOp<R>{&dispatch, std::make_shared<std::function<R()>>(std::move(task))}, boost::asio::use_awaitable);
}

}  // namespace orv
