/*
 * Tests IsoDispatch, which runs tasks on other threads within a limited number of slots and hands
 * each completion back to the owner through a Post function. OwnerLoop stands in for the owner's
 * event loop: post queues functions from any thread, and pumpUntil runs them on the test thread.
 * Gate keeps started tasks blocked, so the tests can count active slots and queued tasks while
 * those tasks are busy. Completions run only inside pumpUntil, so each test pumps after starting
 * its tasks.
 */
#include "host/iso_dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orv {
namespace {

// The owner's thread: completions are posted here and run by pump().
class OwnerLoop {
 public:
  // Workers call this from their own threads, so the queue is guarded by m_ and a waiting pump is
  // woken.
  IsoDispatch::Post post() {
    return [this](std::function<void()> f) {
      std::lock_guard lock(m_);
      q_.push_back(std::move(f));
      cv_.notify_all();
    };
  }
  // Runs posted functions until `done` holds; false after 20 s without it.
  template <class Pred>
  bool pumpUntil(Pred done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // done() is checked before each wait, so a condition that already holds returns at once. Each
    // function runs with the lock released, so it can post again without deadlock.
    while (!done()) {
      std::unique_lock lock(m_);
      // Returns false if the deadline passes while the queue is empty.
      if (!cv_.wait_until(lock, deadline, [&] { return !q_.empty(); })) return false;
      auto f = std::move(q_.front());
      q_.pop_front();
      lock.unlock();
      f();
    }
    return true;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

// Holds tasks until opened.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_);
    // The predicate covers spurious wakeups and a wait that starts after open() was already
    // called.
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(IsoDispatchTest, WebWorkerRunsFifteenAtOnceAndQueuesTheRest) {
  OwnerLoop loop;
  // With no count given, the dispatcher allows 16 active, and the owner holds one of them from the
  // start.
  IsoDispatch d(loop.post());  // owner counts itself: 15 slots left
  auto gate = std::make_shared<Gate>();
  auto running = std::make_shared<std::atomic<int>>(0);
  auto peak = std::make_shared<std::atomic<int>>(0);
  int completed = 0;
  for (int i = 0; i < 20; ++i) {
    d.run<int>(
        [gate, running, peak, i] {
          // Records the highest concurrency seen. On failure compare_exchange_weak reloads p, so
          // the loop ends once peak is at least now.
          int now = ++*running;
          int p = peak->load();
          while (now > p && !peak->compare_exchange_weak(p, now)) {
          }
          gate->wait();
          --*running;
          return i;
        },
        [&](IsoResult<int> r) {
          EXPECT_TRUE(r.ok());
          ++completed;
        });
  }
  // Fifteen tasks hold slots alongside the owner, and the other 5 of the 20 wait in the queue.
  EXPECT_EQ(d.active(), 16);
  EXPECT_EQ(d.queued(), 5u);
  // Let the fifteen reach the gate, then check none of the queued ones started.
  for (int i = 0; i < 200 && running->load() < 15; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(running->load(), 15);
  gate->open();
  ASSERT_TRUE(loop.pumpUntil([&] { return completed == 20; }));
  // The peak stays at 15 because a queued task starts only when a running one frees its slot.
  EXPECT_EQ(peak->load(), 15);
  EXPECT_EQ(d.active(), 1);
  EXPECT_EQ(d.queued(), 0u);
}

TEST(IsoDispatchTest, QueuedTasksStartInArrivalOrder) {
  OwnerLoop loop;
  // The second argument starts the active count at 15, leaving one slot, so the six tasks run one
  // after another.
  IsoDispatch d(loop.post(), 15);  // one slot left
  auto order = std::make_shared<std::vector<int>>();
  auto m = std::make_shared<std::mutex>();
  std::vector<int> completions;
  for (int i = 0; i < 6; ++i) {
    d.run<int>(
        [order, m, i] {
          std::lock_guard lock(*m);
          order->push_back(i);
          return i * 10;
        },
        [&](IsoResult<int> r) { completions.push_back(std::move(r).get()); });
  }
  // One task runs and five wait.
  EXPECT_EQ(d.queued(), 5u);
  ASSERT_TRUE(loop.pumpUntil([&] { return completions.size() == 6; }));
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // get moves each value out, and completions arrive in the same order the tasks started.
  EXPECT_EQ(completions, (std::vector<int>{0, 10, 20, 30, 40, 50}));
}

TEST(IsoDispatchTest, FailedTaskReportsErrorAndReleasesItsSlot) {
  OwnerLoop loop;
  IsoDispatch d(loop.post(), 15);
  std::vector<std::string> seen;
  d.run<int>([]() -> int { throw std::runtime_error("script failed"); },
             [&](IsoResult<int> r) {
               EXPECT_FALSE(r.ok());
               try {
                 std::move(r).get();
               } catch (const std::runtime_error& e) {
                 seen.push_back(e.what());
               }
             });
  // This task queues behind the first one. Both failures release their slot, which is why the
  // third task can still start.
  d.run<int>([]() -> int { throw std::runtime_error("queued failed"); },
             [&](IsoResult<int> r) { seen.push_back(r.ok() ? "ok" : "error"); });
  d.run<std::string>([] { return std::string("after"); },
                     [&](IsoResult<std::string> r) { seen.push_back(std::move(r).get()); });
  ASSERT_TRUE(loop.pumpUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"script failed", "error", "after"}));
  // After all three tasks end, active is back at the 15 it started with.
  EXPECT_EQ(d.active(), 15);
}

TEST(IsoDispatchTest, CompletionRunsOnOwnerThreadAndTaskOnAnother) {
  OwnerLoop loop;
  IsoDispatch d(loop.post());
  auto owner = std::this_thread::get_id();
  std::thread::id taskThread, doneThread;
  bool done = false;
  d.run<std::thread::id>([] { return std::this_thread::get_id(); },
                         [&](IsoResult<std::thread::id> r) {
                           taskThread = *r.value;
                           doneThread = std::this_thread::get_id();
                           done = true;
                         });
  ASSERT_TRUE(loop.pumpUntil([&] { return done; }));
  // The task ran on a worker thread, and its completion ran on the owner's thread.
  EXPECT_NE(taskThread, owner);
  EXPECT_EQ(doneThread, owner);
}

TEST(IsoDispatchTest, CountedWorkersOccupySlotsForGood) {
  OwnerLoop loop;
  IsoDispatch d(loop.post());
  // countWorker adds to active with no matching release. Fifteen calls plus the owner fill all 16
  // slots.
  for (int i = 0; i < 15; ++i) d.countWorker();
  EXPECT_EQ(d.active(), 16);
  bool ran = false;
  d.run<int>([] { return 1; }, [&](IsoResult<int>) { ran = true; });
  // With every slot held, the task waits in the queue. No pump runs, so its completion cannot run
  // either.
  EXPECT_EQ(d.queued(), 1u);  // no slot: waits
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orv
