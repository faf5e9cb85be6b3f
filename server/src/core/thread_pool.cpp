#include "core/thread_pool.h"

namespace multi_thread {

bool Job::take() {
  if (taken_.load()) return false;
  if (pool_ != nullptr && !pool_->withdraw(this)) return false;
  return !taken_.exchange(true);
}

bool Job::run_if_untaken() {
  if (!take()) return false;
  run();
  return true;
}

void Job::run() {
  std::exception_ptr error;
  try {
    work_();
  } catch (...) {
    error = std::current_exception();
  }
  finish(error);
}

bool Job::cancel() {
  if (!take()) return false;
  finish(nullptr);
  return true;
}

void Job::wait() {
  std::unique_lock<std::mutex> lock(mtx_);
  cv_.wait(lock, [this] { return done_; });
  if (error_) std::rethrow_exception(error_);
}

bool Job::done() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return done_;
}

// The work's own captures go first: whatever they hold is released before
// a waiter learns that the job is done.
void Job::finish(std::exception_ptr error) {
  work_ = nullptr;
  {
    std::lock_guard<std::mutex> lock(mtx_);
    done_ = true;
    error_ = std::move(error);
  }
  cv_.notify_all();
}

void ThreadPool::submit(std::shared_ptr<Job> job) {
  {
    std::lock_guard<std::mutex> lock(mtx_);
    if (stop_) throw std::runtime_error("enqueue on stopped ThreadPool");
    job->pool_ = this;
    const Job* key = job.get();
    // Taken from the queue by a worker, so nobody else can take it now.
    tasks_.push_back(Entry{[job = std::move(job)]() {
                             job->taken_.store(true);
                             job->run();
                           },
                           key});
  }
  cv_.notify_one();
}

bool ThreadPool::withdraw(const Job* job) {
  std::lock_guard<std::mutex> lock(mtx_);
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (it->job == job) {
      tasks_.erase(it);
      return true;
    }
  }
  return false;
}

ThreadPool::ThreadPool(size_t workers) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mtx_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

size_t ThreadPool::queued() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return tasks_.size();
}

void ThreadPool::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mtx_);
      cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      // Queued work still runs after a stop; a worker ends on an empty queue.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front().run);
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace multi_thread
