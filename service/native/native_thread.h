#pragma once
// The native thread: where every call into the adapter library runs, one at a time.
//
// Library calls are synchronous and may take minutes (a firmware write). Run on the web-server
// worker they would hold every other client up; so the worker hands each one to this thread and
// awaits its completion while it goes on serving. The thread runs one operation at a time in
// arrival order, as the library expects: an operation loads, calls, copies and releases the
// text, and unloads the library, always on this same thread.
//
// What an operation captures must be plain values (strings, numbers, paths, records it alone
// holds): the worker goes on using its own state meanwhile. What it returns is handed back to
// the awaiting coroutine on that coroutine's executor; an exception it throws is rethrown there.
//
// Operations waiting for the thread are bounded (setMaxWaiting); one beyond the bound is not
// queued and completes at once with NativeBusy (native/pelk_result.h).
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include "native/pelk_result.h"

namespace orv {

// Operations that may wait for the native thread when nothing else says otherwise.
inline constexpr size_t kNativeQueueDefault = 64;

class NativeThread {
 public:
  explicit NativeThread(size_t maxWaiting = kNativeQueueDefault);
  // Finishes the running operation, then ends; operations still waiting are dropped unrun.
  ~NativeThread();
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;

  // Queues `job`; false (and `job` untouched) when maxWaiting operations already wait.
  bool trySubmit(std::function<void()>& job);

  void setMaxWaiting(size_t n);
  size_t maxWaiting() const;
  // Operations queued and not yet started (the running one is not counted).
  size_t waiting() const;
  // True on the native thread itself.
  bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  size_t maxWaiting_;
  bool stopping_ = false;
  std::thread thread_;
};

// The process's native thread, started on first use and never stopped (the process ends with
// it). Its bound is the worker's named limit, installed at start-up.
NativeThread& nativeThread();

namespace detail {

template <class R>
struct NativeOutcome {
  std::exception_ptr error;
  R value{};
};
template <>
struct NativeOutcome<void> {
  std::exception_ptr error;
};

template <class F, class R>
struct NativeRunOp {
  NativeThread* thread;
  std::shared_ptr<F> fn;

  template <class Handler>
  void operator()(Handler handler) const {
    namespace asio = boost::asio;
    // Completions go to the awaiting coroutine's executor, which is kept busy until then.
    auto ex = asio::prefer(asio::get_associated_executor(handler),
                           asio::execution::outstanding_work.tracked);
    auto h = std::make_shared<Handler>(std::move(handler));
    auto fnp = fn;
    std::function<void()> job = [ex, h, fnp]() mutable {
      auto out = std::make_shared<NativeOutcome<R>>();
      try {
        if constexpr (std::is_void_v<R>)
          (*fnp)();
        else
          out->value = (*fnp)();
      } catch (...) {
        out->error = std::current_exception();
      }
      fnp.reset();  // captured values are released here, on the native thread
      asio::post(ex, [h = std::move(h), out] {
        if constexpr (std::is_void_v<R>)
          std::move(*h)(out->error);
        else
          std::move(*h)(out->error, std::move(out->value));
      });
    };
    if (thread->trySubmit(job)) return;
    auto busy = std::make_exception_ptr(NativeBusy());
    asio::post(ex, [h, busy] {
      if constexpr (std::is_void_v<R>)
        std::move(*h)(busy);
      else
        std::move(*h)(busy, R{});
    });
  }
};

}  // namespace detail

// Runs the synchronous callable `fn` on `thread` and resumes the awaiting coroutine with its
// value (R must be default-constructible), or rethrows its exception, or throws NativeBusy when
// too many operations wait. Not itself a coroutine: name the callable and the returned
// awaitable before co_await-ing it (GCC 12 destroys temporaries inside a co_await expression
// twice), as in
//   auto op = nativeRun([path, method] { return pelkAdapDiscList(path, method); });
//   auto list = co_await std::move(op);
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> nativeRun(NativeThread& thread, F fn) {
  namespace asio = boost::asio;
  using Sig = std::conditional_t<std::is_void_v<R>, void(std::exception_ptr),
                                 void(std::exception_ptr, std::conditional_t<std::is_void_v<R>, int, R>)>;
  return asio::async_initiate<decltype(asio::use_awaitable), Sig>(
      detail::NativeRunOp<F, R>{&thread, std::make_shared<F>(std::move(fn))}, asio::use_awaitable);
}

template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> nativeRun(F fn) {
  return nativeRun(nativeThread(), std::move(fn));
}

// Runs `fn` on `thread` and blocks the caller until it is done: for start-up and tools that
// have no worker to keep serving. Never call it on a web-server worker. Throws NativeBusy like
// nativeRun; runs `fn` in place when called on the native thread itself.
template <class F, class R = std::invoke_result_t<F&>>
R nativeRunBlocking(NativeThread& thread, F fn) {
  if (thread.onThread()) return fn();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  detail::NativeOutcome<R> out;
  std::function<void()> job = [&] {
    try {
      if constexpr (std::is_void_v<R>)
        fn();
      else
        out.value = fn();
    } catch (...) {
      out.error = std::current_exception();
    }
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  };
  if (!thread.trySubmit(job)) throw NativeBusy();
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<R>) return std::move(out.value);
}

template <class F, class R = std::invoke_result_t<F&>>
R nativeRunBlocking(F fn) {
  return nativeRunBlocking(nativeThread(), std::move(fn));
}

}  // namespace orv
