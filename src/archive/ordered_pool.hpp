// Runs tasks on worker threads and hands their results back on the calling
// thread in the order the tasks were submitted, so that what is done with the
// results (writing an archive) never depends on the number of threads.
//
// At most `max_tasks` tasks, costing at most `max_bytes` together (the bytes
// each one reads, as its submitter says), are queued, running or waiting to
// be handed back: Submit blocks until enough are handed back, which bounds
// the memory the tasks and their results hold. A task costing more than
// `max_bytes` still runs, alone. With one job no thread is started and Submit
// runs the task itself; with more, each job has a worker thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace archive {

// What a task made: bytes, or an error message.
struct TaskResult {
  std::vector<std::uint8_t> bytes;
  bool compressed = false;  // the bytes are a compressed block
  std::string error;        // empty: success
};

class OrderedPool {
 public:
  using Task = std::function<TaskResult()>;
  using Done = std::function<void(TaskResult&&)>;

  OrderedPool(int jobs, std::size_t max_tasks, std::size_t max_bytes);
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Queues `task`; `done` later receives its result on the calling thread,
  // from Submit or Drain, after the results of every earlier task.
  void Submit(Task task, Done done, std::size_t cost);
  // Hands back every result left, waiting for the tasks still running.
  void Drain();

 private:
  struct Slot {
    Task task;
    Done done;
    std::size_t cost = 0;
    TaskResult result;
    bool started = false;
    bool finished = false;
  };

  void Work();
  // Hands back the finished results at the front; waits for one when `wait`.
  void HandBack(bool wait);

  // True when a task of `cost` must wait for results to be handed back.
  bool Full(std::size_t cost) const;

  std::size_t max_tasks_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;  // the cost of the slots
  int idle_workers_ = 0;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable result_ready_;
  std::deque<Slot> slots_;  // in submission order; the front is handed back first
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace archive
