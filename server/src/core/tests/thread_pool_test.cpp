#include "core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// Blocks the pool's worker until opened.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> l(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(l, [this] { return open_; });
  }
  void wait_entered() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

TEST(ThreadPool, ZeroWorkersGivesOne) {
  multi_thread::ThreadPool pool(0);
  EXPECT_EQ(pool.worker_count(), 1u);
  EXPECT_EQ(pool.enqueue([] { return 5; }).get(), 5);
}

TEST(ThreadPool, TasksRunInOrderAndTheQueueDrains) {
  multi_thread::ThreadPool pool(1);
  Gate gate;
  auto blocker = pool.enqueue([&gate] { gate.wait(); });
  gate.wait_entered();
  std::vector<int> order;
  std::vector<size_t> seen;
  std::vector<std::future<void>> fs;
  for (int i = 0; i < 3; ++i) {
    fs.push_back(pool.enqueue([&, i] {
      order.push_back(i);
      seen.push_back(pool.queued());
    }));
  }
  EXPECT_EQ(pool.queued(), 3u);
  gate.open();
  for (auto& f : fs) f.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(seen, (std::vector<size_t>{2, 1, 0}));
  EXPECT_EQ(pool.queued(), 0u);
}

TEST(ThreadPool, ResultsAndExceptionsComeBackThroughTheFuture) {
  multi_thread::ThreadPool pool(1);
  auto value = pool.enqueue([](int a, int b) { return a + b; }, 40, 2);
  auto thrown = pool.enqueue([]() -> int { throw std::runtime_error("task failed"); });
  auto after = pool.enqueue([] { return 1; });
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(thrown.get(), std::runtime_error);
  EXPECT_EQ(after.get(), 1);  // the worker goes on
}

TEST(ThreadPool, DestructionRunsQueuedTasks) {
  std::atomic<int> ran{0};
  {
    Gate gate;  // declared first: it must outlive the pool's worker
    multi_thread::ThreadPool pool(1);
    pool.enqueue([&gate] { gate.wait(); });
    gate.wait_entered();
    for (int i = 0; i < 5; ++i) pool.enqueue([&ran] { ++ran; });
    gate.open();
  }
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
