// Fixed set of worker threads over one first-in, first-out task queue.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace multi_thread {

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

  // Tasks queued and not yet taken by a worker.
  size_t queued() const;
  size_t worker_count() const { return workers_.size(); }

 private:
  void worker_loop();

  std::vector<std::thread> workers_;
  std::queue<std::function<void()>> tasks_;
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
    tasks_.emplace([task]() { (*task)(); });
  }
  cv_.notify_one();
  return result;
}

}  // namespace multi_thread
