/*
 * Runs jobs one at a time, in arrival order, on one named background thread; submitters queue
 * under the mutex and wake it, and the destructor flags a stop and joins.
 */
#include "native/native_thread.h"

#include <pthread.h>

namespace orv {

NativeThread::NativeThread(size_t maxWaiting) : maxWaiting_(maxWaiting) {
  thread_ = std::thread([this] { loop(); });
}

NativeThread::~NativeThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool NativeThread::trySubmit(std::function<void()>& job) {
  {
    std::lock_guard lock(mutex_);
    // Only waiting jobs count against the bound; on refusal `job` is not moved from, so the caller
    // still holds it.
    if (stopping_ || queue_.size() >= maxWaiting_) return false;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void NativeThread::setMaxWaiting(size_t n) {
  std::lock_guard lock(mutex_);
  maxWaiting_ = n;
}

size_t NativeThread::maxWaiting() const {
  std::lock_guard lock(mutex_);
  return maxWaiting_;
}

size_t NativeThread::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void NativeThread::loop() {
  ::pthread_setname_np(::pthread_self(), "orv-native");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // A stop wins over a non-empty queue, so waiting jobs are dropped unrun.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so a long job never blocks submitters.
    job();
  }
}

NativeThread& nativeThread() {
  // Never destroyed: an operation may still run when the process exits.
  static NativeThread* const thread = new NativeThread();
  return *thread;
}

}  // namespace orv
