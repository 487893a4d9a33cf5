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

// Runs `task` through `dispatch` and resumes with its value; rethrows the task's exception.
template <class R>
boost::asio::awaitable<R> isoRun(IsoDispatch& dispatch, std::function<R()> task) {
  std::optional<R> value =
      co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                           void(std::exception_ptr, std::optional<R>)>(
          [&dispatch, task = std::move(task)](auto handler) mutable {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            dispatch.run<R>(std::move(task),
                            [h](IsoResult<R> r) { std::move (*h)(r.error, std::move(r.value)); });
          },
          boost::asio::use_awaitable);
  co_return std::move(*value);
}

}  // namespace orv
