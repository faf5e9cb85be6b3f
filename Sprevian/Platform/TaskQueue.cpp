#include "Platform/TaskQueue.h"

#include <future>

namespace sprevian {

TaskQueue::TaskQueue(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { run(); });
}

TaskQueue::~TaskQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    if (onQueue()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

uint64_t TaskQueue::after(double seconds, Task task) {
  const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t id = next_id_++;
  tasks_.emplace(at, Entry{id, std::move(task), 0.0});
  cv_.notify_all();
  return id;
}

uint64_t TaskQueue::every(double seconds, Task task) {
  const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t id = next_id_++;
  tasks_.emplace(at, Entry{id, std::move(task), seconds});
  cv_.notify_all();
  return id;
}

void TaskQueue::cancel(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (it->second.id == id) {
      tasks_.erase(it);
      return;
    }
  }
  cancelled_[id] = true;  // a timer running now is not posted again
}

void TaskQueue::sync(const Task& task) {
  if (onQueue()) {
    task();
    return;
  }
  std::promise<void> done;
  async([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

void TaskQueue::drain() {
  if (onQueue()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return !busy_ && (tasks_.empty() || tasks_.begin()->first > Clock::now()); });
}

void TaskQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) return;
      cv_.wait(lock);
      continue;
    }
    auto it = tasks_.begin();
    if (it->first > Clock::now()) {
      if (stopping_) return;
      cv_.wait_until(lock, it->first);
      continue;
    }
    Entry e = std::move(it->second);
    tasks_.erase(it);
    busy_ = true;
    lock.unlock();
    e.task();
    lock.lock();
    busy_ = false;
    if (e.period > 0 && !cancelled_.erase(e.id) && !stopping_) {
      const auto at =
          Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(e.period));
      tasks_.emplace(at, std::move(e));
    }
    cv_.notify_all();
  }
}

TaskQueue& mainQueue() {
  static TaskQueue* q = new TaskQueue("main");  // lives as long as the process
  return *q;
}

}  // namespace sprevian
