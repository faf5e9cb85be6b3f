/*
 * Exercises the thread pool and its jobs with real threads, made repeatable by holding the single
 * worker at a gate. The usual order is to queue a task that waits at the gate, wait until the
 * worker has entered it, queue the work under test, and then open the gate. Until it opens,
 * whatever is queued stays queued, so queue lengths and the taking of a job by the test's own
 * thread can be checked exactly. The gate must be opened before the pool is destroyed, because the
 * destructor joins the worker.
 */
#include "core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Blocks the pool's worker until opened.
class Gate {
 public:
  // Runs on the worker: it reports its arrival, then sleeps until open(). Both flags stay set, so
  // open() may also come first, and wait() then returns at once.
  void wait() {
    std::unique_lock<std::mutex> l(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(l, [this] { return open_; });
  }
  // Without this call the worker might not have taken the blocking task yet, and queued() would
  // count that task too.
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
  // With no worker at all, get() would wait forever.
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
    // order and seen need no lock: the one worker is their only writer, and get() on the futures
    // makes its writes visible to the test.
    fs.push_back(pool.enqueue([&, i] {
      order.push_back(i);
      seen.push_back(pool.queued());
    }));
  }
  EXPECT_EQ(pool.queued(), 3u);
  gate.open();
  for (auto& f : fs) f.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  // The worker takes a task off the queue before running it, so the first of three sees two left,
  // the next one and the last none.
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
    // The future is dropped at once; one that comes from a packaged_task does not block in its
    // destructor, unlike one from std::async.
    pool.enqueue([&gate] { gate.wait(); });
    gate.wait_entered();
    for (int i = 0; i < 5; ++i) pool.enqueue([&ran] { ++ran; });
    // The pool is destroyed right after this, probably with tasks still queued; its worker ends
    // only on an empty queue, so all five run.
    gate.open();
  }
  EXPECT_EQ(ran.load(), 5);
}

// Jobs: a caller that needs its own job done takes it out of the queue
// when no worker has started it, so it never waits behind other jobs.
TEST(ThreadPoolJob, AJobStillQueuedRunsOnTheThreadThatNeedsIt) {
  Gate gate;
  multi_thread::ThreadPool pool(1);
  pool.enqueue([&gate] { gate.wait(); });
  gate.wait_entered();
  std::atomic<int> runs{0};
  std::thread::id ran_on;
  auto job = std::make_shared<multi_thread::Job>([&] {
    ++runs;
    ran_on = std::this_thread::get_id();
  });
  pool.submit(job);
  EXPECT_EQ(pool.queued(), 1u);
  EXPECT_TRUE(job->run_if_untaken());  // the worker is still held
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(job->done());
  EXPECT_EQ(pool.queued(), 0u);  // out of the queue, not left as a no-op
  // The job's taken flag is already set, so a second claim fails and the work is not repeated.
  EXPECT_FALSE(job->run_if_untaken());
  gate.open();
  // With a single worker in first-in, first-out order, this empty task ends only after whatever
  // was queued before it.
  pool.enqueue([] {}).get();  // the worker has gone through its queue
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadPoolJob, AJobAWorkerTookIsWaitedFor) {
  Gate gate;
  multi_thread::ThreadPool pool(1);
  auto job = std::make_shared<multi_thread::Job>([&gate] { gate.wait(); });
  pool.submit(job);
  gate.wait_entered();
  // The worker has removed the job's entry from the queue, so withdraw() finds nothing and both
  // claims fail at once, without waiting for the run to end.
  EXPECT_FALSE(job->run_if_untaken());
  EXPECT_FALSE(job->cancel());
  EXPECT_FALSE(job->done());
  gate.open();
  job->wait();
  EXPECT_TRUE(job->done());
}

TEST(ThreadPoolJob, ACancelledJobNeverRuns) {
  Gate gate;
  multi_thread::ThreadPool pool(1);
  pool.enqueue([&gate] { gate.wait(); });
  gate.wait_entered();
  std::atomic<bool> ran{false};
  auto job = std::make_shared<multi_thread::Job>([&ran] { ran = true; });
  pool.submit(job);
  EXPECT_TRUE(job->cancel());
  EXPECT_TRUE(job->done());
  EXPECT_EQ(pool.queued(), 0u);
  job->wait();  // returns at once
  gate.open();
  pool.enqueue([] {}).get();
  EXPECT_FALSE(ran.load());
}

TEST(ThreadPoolJob, TheWorksExceptionComesBackFromWait) {
  multi_thread::ThreadPool pool(1);
  auto here = std::make_shared<multi_thread::Job>([] { throw std::runtime_error("here"); });
  EXPECT_TRUE(here->run_if_untaken());  // not queued: runs here, keeps the exception
  EXPECT_THROW(here->wait(), std::runtime_error);
  auto queued = std::make_shared<multi_thread::Job>([] { throw std::runtime_error("worker"); });
  pool.submit(queued);
  // Either the worker or this thread may win the job; the exception comes out of wait() in both
  // cases.
  EXPECT_THROW(queued->run_or_wait(), std::runtime_error);
  EXPECT_EQ(pool.enqueue([] { return 3; }).get(), 3);  // the worker goes on
}

TEST(ThreadPoolJob, DestructionRunsQueuedJobs) {
  auto job = std::make_shared<multi_thread::Job>([] {});
  {
    Gate gate;
    multi_thread::ThreadPool pool(1);
    pool.enqueue([&gate] { gate.wait(); });
    gate.wait_entered();
    pool.submit(job);
    gate.open();
  }
  EXPECT_TRUE(job->done());
}

TEST(ThreadPoolJob, ASubmitToAStoppingPoolIsRefused) {
  auto pool = std::make_unique<multi_thread::ThreadPool>(1);
  Gate gate;
  pool->enqueue([&gate] { gate.wait(); });
  gate.wait_entered();
  // The destructor sets the stop flag before it waits for the held worker.
  multi_thread::ThreadPool* p = pool.get();
  // p was copied before this thread starts, because reset() changes pool on the other thread. The
  // pool object itself stays alive while its worker is held at the gate.
  std::thread stopper([&pool] { pool.reset(); });
  bool refused = false;
  // A submit that comes before the stop flag is set succeeds, and its empty job runs later in the
  // destructor. The limit ends the test if no refusal ever comes.
  for (int i = 0; i < 100000 && !refused; ++i) {
    try {
      p->submit(std::make_shared<multi_thread::Job>([] {}));
      std::this_thread::yield();
    } catch (const std::runtime_error&) {
      refused = true;
    }
  }
  // Opened only after the last use of p: once the worker is free, the destructor can finish and
  // the pool is gone.
  gate.open();
  stopper.join();
  EXPECT_TRUE(refused);
}

}  // namespace
