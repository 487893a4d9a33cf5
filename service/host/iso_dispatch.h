#pragma once
// Background task dispatcher: runs long tasks (the system report script) on background threads
// and hands the result back on the owning worker's thread, counting at most 16 workers at once
// (the owner included); tasks beyond that wait in arrival order.
//
// The dispatcher is used from its owner's thread only. Completions reach that thread through the
// `post` hook given to the constructor; with Boost.Asio use host/iso_dispatch_asio.h, which also
// offers an awaitable form.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace orv {

// The outcome of one task: its value, or the exception it ended with.
template <class R>
struct IsoResult {
  std::optional<R> value;
  std::exception_ptr error;

  bool ok() const { return !error; }
  // The value; rethrows the task's exception.
  R get() && {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

class IsoDispatch {
 public:
  // Hands a function to the owner's thread to run there (for example asio::post on its
  // executor). Called from background threads.
  using Post = std::function<void(std::function<void()>)>;

  static constexpr int kMaxActive = 16;

  // `active` starts at 1: the owning worker counts itself.
  explicit IsoDispatch(Post post, int active = 1);
  ~IsoDispatch();
  IsoDispatch(const IsoDispatch&) = delete;
  IsoDispatch& operator=(const IsoDispatch&) = delete;

  // Runs `task` on a new background thread, or queues it behind earlier tasks when 16 workers
  // are counted or others are waiting, and calls `done` with the outcome on the owner's thread.
  // `task` must be self-contained: it gets its own copies of what it captured.
  template <class R>
  void run(std::function<R()> task, std::function<void(IsoResult<R>)> done) {
    static_assert(!std::is_void_v<R>, "return a value (for example bool) from background tasks");
    auto result = std::make_shared<IsoResult<R>>();
    Job job;
    job.body = [task = std::move(task), result] {
      try {
        result->value.emplace(task());
      } catch (...) {
        result->error = std::current_exception();
      }
    };
    job.complete = [done = std::move(done), result] { done(std::move(*result)); };
    submit(std::move(job));
  }

  // Counts one more worker for good (a web-server worker started by the main worker).
  void countWorker();

  int active() const;
  size_t queued() const;

 private:
  struct Job {
    std::function<void()> body;      // runs on the background thread
    std::function<void()> complete;  // runs on the owner's thread afterwards
  };
  struct State;

  void submit(Job job);

  std::shared_ptr<State> state_;
};

}  // namespace orv
