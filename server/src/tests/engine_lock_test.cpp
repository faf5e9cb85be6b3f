#include "engine_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>

namespace {

// Waits (bounded) until a writer is queued: new readers are then refused.
bool writer_queued(pev::EngineLock& lock) {
  for (int i = 0; i < 5000; ++i) {
    if (!lock.try_lock_shared()) return true;
    lock.unlock_shared();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(EngineLock, ReadersShareAndExcludeWriters) {
  pev::EngineLock lock;
  std::shared_lock<pev::EngineLock> a(lock);
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
  EXPECT_FALSE(lock.try_lock());
  a.unlock();
  EXPECT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock_shared());
  lock.unlock();
}

TEST(EngineLock, WaitingWriterGoesBeforeNewReaders) {
  pev::EngineLock lock;
  lock.lock_shared();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    std::unique_lock<pev::EngineLock> w(lock);
    written = true;
  });
  // The writer waits for the reader; meanwhile no new reader gets in.
  ASSERT_TRUE(writer_queued(lock));
  EXPECT_FALSE(written.load());
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

}  // namespace
