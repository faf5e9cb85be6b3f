// The event loop behind `CloudLoop` (for the socket code of this folder only).
#pragma once

#include <asio.hpp>

#include <atomic>
#include <thread>

#include "Online/Code/CloudLoop.h"

namespace sprevian {

struct CloudLoop::Impl {
  Impl();
  // Stops the loop at process exit: the handler running ends, the others
  // never run.
  void stop();
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
  std::thread::id id;
  std::atomic<bool> stopped{false};
  std::atomic<bool> ended{false};  // the thread has left the loop: no handler runs any more
};

}  // namespace sprevian
