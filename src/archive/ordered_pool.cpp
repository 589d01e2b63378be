#include "archive/ordered_pool.hpp"

#include <algorithm>

namespace archive {

OrderedPool::OrderedPool(int jobs, std::size_t max_tasks, std::size_t max_bytes)
    : max_tasks_(std::max<std::size_t>(max_tasks, 1)), max_bytes_(max_bytes) {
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

bool OrderedPool::Full(std::size_t cost) const {
  return !slots_.empty() && (slots_.size() >= max_tasks_ || bytes_ + cost > max_bytes_);
}

void OrderedPool::Submit(Task task, Done done, std::size_t cost) {
  if (threads_.empty()) {
    done(task());
    return;
  }
  // Make room first, handing back what is done.
  for (;;) {
    HandBack(false);
    {
      std::lock_guard lock(mutex_);
      if (!Full(cost)) break;
    }
    HandBack(true);
  }
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    slots_.push_back(Slot{std::move(task), std::move(done), cost, {}, false, false});
    bytes_ += cost;
    wake = idle_workers_ > 0;
  }
  if (wake) work_ready_.notify_one();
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
    bytes_ -= slot.cost;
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
      ++idle_workers_;
      work_ready_.wait(lock);
      --idle_workers_;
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
    // Only the calling thread waits for results, and only for the front one.
    if (slot == &slots_.front()) result_ready_.notify_one();
  }
}

}  // namespace archive
