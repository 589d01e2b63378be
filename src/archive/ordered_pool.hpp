// Runs tasks on worker threads and hands their results back on the calling
// thread in the order the tasks were submitted, so that what is done with the
// results (writing an archive) never depends on the number of threads.
//
// At most `limit` tasks are queued, running or waiting to be handed back:
// Submit blocks until one is handed back, which bounds the memory the results
// hold. With one job no thread is started and Submit runs the task itself;
// with more, each job has a worker thread.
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

  OrderedPool(int jobs, std::size_t limit);
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Queues `task`; `done` later receives its result on the calling thread,
  // from Submit or Drain, after the results of every earlier task.
  void Submit(Task task, Done done);
  // Hands back every result left, waiting for the tasks still running.
  void Drain();

 private:
  struct Slot {
    Task task;
    Done done;
    TaskResult result;
    bool started = false;
    bool finished = false;
  };

  void Work();
  // Hands back the finished results at the front; waits for one when `wait`.
  void HandBack(bool wait);

  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable result_ready_;
  std::deque<Slot> slots_;  // in submission order; the front is handed back first
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace archive
