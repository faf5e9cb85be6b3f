// Serial task queues: one thread runs the tasks of a queue in order. Tasks
// may be delayed; repeating timers re-post themselves until cancelled. The
// process-wide main loop stands in for the platform's main thread. At process
// exit every queue stops: the task running ends, the others are dropped, and
// tasks handed to a stopped queue are dropped too (a `sync` then returns).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sprevian {

class TaskQueue {
 public:
  using Task = std::function<void()>;
  explicit TaskQueue(std::string name);
  // Runs the tasks that are due, drops delayed ones and joins; when one of
  // the queue's own tasks destroys it, every task left is dropped and the
  // thread ends once that task returns.
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void async(Task task) { after(0.0, std::move(task)); }
  // Runs `task` on the queue after `seconds`; returns an id for `cancel`
  // (0 when the queue has stopped and the task was dropped).
  uint64_t after(double seconds, Task task);
  // Runs `task` every `seconds` (first after `seconds`) until cancelled.
  uint64_t every(double seconds, Task task);
  void cancel(uint64_t id);
  // Runs `task` on the queue and waits for it (runs inline when called on
  // the queue); returns at once when the queue stops without running it.
  void sync(const Task& task);
  // Waits until no task is due now (delayed tasks may stay pending).
  void drain();
  bool onQueue() const { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& name() const { return name_; }

 private:
  struct Entry {
    uint64_t id;
    Task task;
    double period;  // > 0 for a repeating timer
  };
  using Clock = std::chrono::steady_clock;
  // What the queue's thread works on. The thread holds it too, so a queue
  // destroyed by one of its own tasks leaves the thread valid memory to
  // finish that task in.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::multimap<Clock::time_point, Entry> tasks;
    std::map<uint64_t, bool> cancelled;
    uint64_t next_id = 1;
    bool busy = false;
    bool stopping = false;
    bool halted = false;    // stopped at process exit: nothing runs any more
    bool finished = false;  // the thread has left its loop
    std::thread::id thread_id;
  };
  static void run(const std::shared_ptr<State>& state);
  // Stops every queue of the process (at exit).
  static void haltAll();
  static void halt(const std::shared_ptr<State>& state);
  uint64_t post(double seconds, Task task, double period);

  std::string name_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The process-wide main loop (created on first use).
TaskQueue& mainQueue();

}  // namespace sprevian
