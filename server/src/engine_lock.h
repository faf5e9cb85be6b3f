// The engine-wide reader/writer lock.
#pragma once

#include <condition_variable>
#include <mutex>

namespace pev {

// A shared mutex that lets a waiting writer in before new readers. Session
// calls take it shared and arrive continuously from audio threads; loading
// and releasing a language take it exclusively and must not wait for a gap
// in that stream (a reader-preferring lock can starve them indefinitely).
// Not recursive: a thread must not take it shared twice.
class EngineLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> l(m_);
    ++writers_waiting_;
    cv_.wait(l, [this] { return !writer_ && readers_ == 0; });
    --writers_waiting_;
    writer_ = true;
  }
  bool try_lock() {
    std::lock_guard<std::mutex> l(m_);
    if (writer_ || readers_ != 0) return false;
    writer_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> l(m_);
      writer_ = false;
    }
    cv_.notify_all();
  }
  void lock_shared() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return !writer_ && writers_waiting_ == 0; });
    ++readers_;
  }
  bool try_lock_shared() {
    std::lock_guard<std::mutex> l(m_);
    if (writer_ || writers_waiting_ != 0) return false;
    ++readers_;
    return true;
  }
  void unlock_shared() {
    bool last = false;
    {
      std::lock_guard<std::mutex> l(m_);
      last = --readers_ == 0;
    }
    if (last) cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  unsigned readers_ = 0;
  unsigned writers_waiting_ = 0;
  bool writer_ = false;
};

}  // namespace pev
