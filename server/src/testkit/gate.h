// A gate a test holds another thread at: the thread arrives and waits until
// the test opens it; the test can wait for the arrival.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pev::testdata {

class Gate {
 public:
  // Marks the arrival, then waits until the gate is open.
  void arrive() {
    std::unique_lock<std::mutex> l(m_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(l, [this] { return open_; });
  }
  // False when nobody arrived within `limit` (by default a bound that only
  // ends a test that went wrong: a loaded machine may take long to get there).
  bool wait_arrival(std::chrono::seconds limit = std::chrono::seconds(180)) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, limit, [this] { return arrived_; });
  }
  void open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

}  // namespace pev::testdata
