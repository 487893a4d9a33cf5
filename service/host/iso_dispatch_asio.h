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
    dispatch->run<R>(std::move(*task), [h](IsoResult<R> r) { std::move(*h)(r.error, std::move(r.value)); });
  }
};

// Runs `task` through `dispatch` and resumes with its value; rethrows the task's exception.
// GCC 12 mishandles non-trivial temporaries inside a co_await expression (they are destroyed
// twice), so everything the awaited expression uses is a named local here.
template <class R>
boost::asio::awaitable<R> isoRun(IsoDispatch& dispatch, std::function<R()> task) {
  IsoRunOp<R> op{&dispatch, std::make_shared<std::function<R()>>(std::move(task))};
  auto token = boost::asio::use_awaitable;
  auto pending = boost::asio::async_initiate<decltype(token), void(std::exception_ptr, std::optional<R>)>(op, token);
  std::optional<R> value = co_await std::move(pending);
  co_return std::move(*value);
}

}  // namespace orv
