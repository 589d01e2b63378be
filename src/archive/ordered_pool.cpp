#include "archive/ordered_pool.hpp"

#include <algorithm>

namespace archive {

OrderedPool::OrderedPool(int jobs, std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {
  // The calling thread only hands results back (it writes the archive), so
  // every job gets a worker of its own; one job needs none.
  if (jobs > 1) {
    for (int i = 0; i < jobs; ++i) threads_.emplace_back([this] { Work(); });
  }
}

OrderedPool::~OrderedPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void OrderedPool::Submit(Task task, Done done) {
  if (threads_.empty()) {
    done(task());
    return;
  }
  {
    std::unique_lock lock(mutex_);
    slots_.push_back(Slot{std::move(task), std::move(done), {}, false, false});
  }
  work_ready_.notify_one();
  HandBack(false);
  // Keep at most `limit_` results alive.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (slots_.size() < limit_) return;
    }
    HandBack(true);
  }
}

void OrderedPool::Drain() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (slots_.empty()) return;
    }
    HandBack(true);
  }
}

void OrderedPool::HandBack(bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) result_ready_.wait(lock, [&] { return slots_.empty() || slots_.front().finished; });
  while (!slots_.empty() && slots_.front().finished) {
    Slot slot = std::move(slots_.front());
    slots_.pop_front();
    lock.unlock();
    slot.done(std::move(slot.result));
    lock.lock();
  }
}

void OrderedPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    // The earliest task not yet started: results then finish roughly in order.
    auto next =
        std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.started; });
    if (next == slots_.end()) {
      work_ready_.wait(lock);
      continue;
    }
    // A deque keeps its elements in place when others come and go, and an
    // unfinished slot is never handed back, so the pointer stays valid.
    Slot* const slot = &*next;
    slot->started = true;
    Task task = std::move(slot->task);
    lock.unlock();
    TaskResult result = task();
    lock.lock();
    slot->result = std::move(result);
    slot->finished = true;
    result_ready_.notify_all();
  }
}

}  // namespace archive
