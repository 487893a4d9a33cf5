#include "host/iso_dispatch.h"

#include <deque>
#include <thread>

namespace orv {

struct IsoDispatch::State : std::enable_shared_from_this<IsoDispatch::State> {
  Post post;
  int active = 1;
  std::deque<Job> queue;

  // Starts `job` on a new background thread; its slot is already counted.
  void start(Job job) {
    auto self = shared_from_this();
    std::thread([self, job = std::move(job)]() mutable {
      job.body();  // never throws: the task's exception is kept in its result
      self->post([self, complete = std::move(job.complete)] {
        --self->active;
        self->drain();
        complete();
      });
    }).detach();
  }

  // Starts waiting jobs, oldest first, while slots are free.
  void drain() {
    while (!queue.empty() && active < kMaxActive) {
      Job job = std::move(queue.front());
      queue.pop_front();
      ++active;
      start(std::move(job));
    }
  }
};

IsoDispatch::IsoDispatch(Post post, int active) : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
  state_->active = active;
}

IsoDispatch::~IsoDispatch() = default;

void IsoDispatch::submit(Job job) {
  if (state_->active >= kMaxActive || !state_->queue.empty()) {
    state_->queue.push_back(std::move(job));
    return;
  }
  ++state_->active;
  state_->start(std::move(job));
}

void IsoDispatch::countWorker() {
  ++state_->active;
}

int IsoDispatch::active() const {
  return state_->active;
}

size_t IsoDispatch::queued() const {
  return state_->queue.size();
}

}  // namespace orv
