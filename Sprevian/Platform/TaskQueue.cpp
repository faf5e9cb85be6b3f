#include "Platform/TaskQueue.h"

#include <future>

namespace sprevian {

TaskQueue::TaskQueue(std::string name) : name_(std::move(name)), state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_] { run(state); });
}

TaskQueue::~TaskQueue() {
  const bool own_thread = onQueue();
  std::multimap<Clock::time_point, Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    if (own_thread) dropped.swap(state_->tasks);  // nothing may run after its owner is gone
  }
  state_->cv.notify_all();
  dropped.clear();
  if (!thread_.joinable()) return;
  if (own_thread) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

uint64_t TaskQueue::post(double seconds, Task task, double period) {
  const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::lock_guard<std::mutex> lock(state_->mutex);
  const uint64_t id = state_->next_id++;
  state_->tasks.emplace(at, Entry{id, std::move(task), period});
  state_->cv.notify_all();
  return id;
}

uint64_t TaskQueue::after(double seconds, Task task) { return post(seconds, std::move(task), 0.0); }

uint64_t TaskQueue::every(double seconds, Task task) { return post(seconds, std::move(task), seconds); }

void TaskQueue::cancel(uint64_t id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& tasks = state_->tasks;
  for (auto it = tasks.begin(); it != tasks.end(); ++it) {
    if (it->second.id == id) {
      tasks.erase(it);
      return;
    }
  }
  state_->cancelled[id] = true;  // a timer running now is not posted again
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
  State& st = *state_;
  std::unique_lock<std::mutex> lock(st.mutex);
  st.cv.wait(lock, [&st] { return !st.busy && (st.tasks.empty() || st.tasks.begin()->first > Clock::now()); });
}

void TaskQueue::run(const std::shared_ptr<State>& state) {
  State& st = *state;
  std::unique_lock<std::mutex> lock(st.mutex);
  for (;;) {
    if (st.tasks.empty()) {
      if (st.stopping) return;
      st.cv.wait(lock);
      continue;
    }
    auto it = st.tasks.begin();
    if (it->first > Clock::now()) {
      if (st.stopping) return;
      st.cv.wait_until(lock, it->first);
      continue;
    }
    Entry e = std::move(it->second);
    st.tasks.erase(it);
    st.busy = true;
    lock.unlock();
    e.task();
    bool again = false;
    if (e.period > 0) {
      lock.lock();
      again = !st.cancelled.erase(e.id) && !st.stopping;
      if (again) {
        const auto at =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(e.period));
        st.tasks.emplace(at, std::move(e));
      }
      lock.unlock();
    }
    // A finished task is released outside the lock: it may hold the last
    // reference to the queue's owner, whose end destroys this queue.
    if (!again) e.task = nullptr;
    lock.lock();
    st.busy = false;
    st.cv.notify_all();
  }
}

TaskQueue& mainQueue() {
  static TaskQueue* q = new TaskQueue("main");  // lives as long as the process
  return *q;
}

}  // namespace sprevian
