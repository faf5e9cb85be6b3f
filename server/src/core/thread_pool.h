// Fixed set of worker threads over one first-in, first-out task queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace multi_thread {

class ThreadPool;

// A piece of work that runs exactly once: on the pool's worker that takes it
// from the queue, or on a thread that needs it done and takes it out of the
// queue first. A caller that waits for its own work therefore never waits
// behind other callers' work queued before it, whatever the number of
// workers.
class Job {
 public:
  explicit Job(std::function<void()> work) : work_(std::move(work)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Runs the work on this thread unless a worker took it already; true when
  // it ran here. Its exception is kept for wait() and not thrown here.
  bool run_if_untaken();
  // Takes the job out of the queue without running it (its owner does the
  // work another way); true when no worker had taken it. A cancelled job
  // counts as done.
  bool cancel();
  // Waits until the taker's run has ended; throws the work's exception.
  void wait();
  // run_if_untaken(), then wait().
  void run_or_wait() {
    run_if_untaken();
    wait();
  }
  bool done() const;

 private:
  friend class ThreadPool;
  // Claims the job for the calling thread: out of the pool's queue first.
  bool take();
  void run();
  void finish(std::exception_ptr error);

  std::function<void()> work_;
  // The pool whose queue holds the job (set by submit). The pool runs every
  // queued job before it goes, so an untaken job's pool is alive.
  ThreadPool* pool_ = nullptr;
  std::atomic<bool> taken_{false};
  mutable std::mutex mtx_;
  std::condition_variable cv_;
  bool done_ = false;
  std::exception_ptr error_;
};

class ThreadPool {
 public:
  // Starts max(workers, 1) threads.
  explicit ThreadPool(size_t workers);
  // Stops taking new tasks, runs every queued task, joins the workers.
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues f(args...) and returns its future. A task's exception is stored in
  // its future. Throws std::runtime_error once the pool is stopping.
  template <class F, class... Args>
  auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>>;

  // Queues a job: the worker that takes it runs it unless its owner takes
  // it out of the queue first (Job::run_if_untaken, Job::cancel). The pool
  // holds a share of the job while it is queued. Throws std::runtime_error
  // once the pool is stopping.
  void submit(std::shared_ptr<Job> job);

  // Tasks queued and not yet taken by a worker.
  size_t queued() const;
  size_t worker_count() const { return workers_.size(); }

 private:
  friend class Job;
  void worker_loop();
  // Removes a queued job; false when a worker has taken it.
  bool withdraw(const Job* job);

  // A queued callable, and the job it runs (null for a plain task).
  struct Entry {
    std::function<void()> run;
    const Job* job = nullptr;
  };
  std::vector<std::thread> workers_;
  std::deque<Entry> tasks_;
  mutable std::mutex mtx_;
  std::condition_variable cv_;
  bool stop_ = false;
};

template <class F, class... Args>
auto ThreadPool::enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>> {
  using R = std::invoke_result_t<F, Args...>;
  auto task = std::make_shared<std::packaged_task<R()>>(
      [fn = std::forward<F>(f), tup = std::make_tuple(std::forward<Args>(args)...)]() mutable -> R {
        return std::apply(fn, std::move(tup));
      });
  std::future<R> result = task->get_future();
  {
    std::lock_guard<std::mutex> lock(mtx_);
    if (stop_) throw std::runtime_error("enqueue on stopped ThreadPool");
    tasks_.push_back(Entry{[task]() { (*task)(); }, nullptr});
  }
  cv_.notify_one();
  return result;
}

}  // namespace multi_thread
