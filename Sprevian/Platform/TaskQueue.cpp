#include "Platform/TaskQueue.h"

#include <future>
#include <set>
#include <vector>

#include "Platform/ProcessExit.h"

namespace sprevian {

namespace {

// The queues alive, for the stop at process exit.
struct LiveQueues {
  std::mutex mutex;
  std::set<TaskQueue*> queues;
};

LiveQueues& liveQueues() {
  static LiveQueues* q = new LiveQueues();  // outlives the exit handler
  return *q;
}

}  // namespace

TaskQueue::TaskQueue(std::string name) : name_(std::move(name)), state_(std::make_shared<State>()) {
  static std::once_flag registered;
  std::call_once(registered, [] { atProcessExit(ExitStage::kQueues, haltAll); });
  // The thread starts under the list's lock: the stop at exit reads `thread_`.
  std::lock_guard<std::mutex> lock(liveQueues().mutex);
  if (processExiting()) {
    // No thread starts once the process exits.
    state_->halted = true;
    state_->finished = true;
    return;
  }
  liveQueues().queues.insert(this);
  thread_ = std::thread([state = state_] { run(state); });
  std::lock_guard<std::mutex> state_lock(state_->mutex);
  state_->thread_id = thread_.get_id();
}

void TaskQueue::halt(const std::shared_ptr<State>& state) {
  std::multimap<Clock::time_point, Entry> dropped;
  std::unique_lock<std::mutex> lock(state->mutex);
  state->halted = true;
  dropped.swap(state->tasks);
  state->cv.notify_all();
  // Dropped outside the lock (a task may hold the last reference to the
  // queue's owner), and before the wait: a `sync` waiting for one of them
  // returns now.
  lock.unlock();
  dropped.clear();
  lock.lock();
  // A queue whose own task ends the process cannot wait for itself.
  if (state->thread_id != std::this_thread::get_id()) state->cv.wait(lock, [&] { return state->finished; });
}

void TaskQueue::haltAll() {
  std::vector<std::shared_ptr<State>> states;
  {
    std::lock_guard<std::mutex> lock(liveQueues().mutex);
    for (TaskQueue* q : liveQueues().queues) states.push_back(q->state_);
  }
  // Without the lock: a task that ends now may make or destroy a queue.
  for (const auto& s : states) halt(s);
  // Every thread has left its loop: each is joined here, or by its queue's
  // destructor when that comes first (it leaves the list under the lock).
  std::lock_guard<std::mutex> lock(liveQueues().mutex);
  for (TaskQueue* q : liveQueues().queues) {
    if (q->thread_.joinable() && !q->onQueue()) q->thread_.join();
  }
}

TaskQueue::~TaskQueue() {
  {
    std::lock_guard<std::mutex> lock(liveQueues().mutex);
    liveQueues().queues.erase(this);
  }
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
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->halted) {
    lock.unlock();
    return 0;  // the task is dropped here, outside the lock
  }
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
  // The promise lives in the task alone: a task dropped unrun (the queue
  // stopped at exit) breaks it, and the wait ends.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  if (after(0.0, [&task, done = std::move(done)] {
        task();
        done->set_value();
      }) == 0) {
    return;
  }
  ran.wait();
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
    if (st.halted || (st.tasks.empty() && st.stopping)) break;
    if (st.tasks.empty()) {
      st.cv.wait(lock);
      continue;
    }
    auto it = st.tasks.begin();
    if (it->first > Clock::now()) {
      if (st.stopping) break;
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
      again = !st.cancelled.erase(e.id) && !st.stopping && !st.halted;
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
  st.finished = true;
  st.cv.notify_all();
}

TaskQueue& mainQueue() {
  static TaskQueue* q = new TaskQueue("main");  // lives as long as the process
  return *q;
}

}  // namespace sprevian
