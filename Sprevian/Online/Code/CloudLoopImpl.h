// The event loop behind `CloudLoop` (for the socket code of this folder only).
#pragma once

#include <asio.hpp>

#include <thread>

#include "Online/Code/CloudLoop.h"

namespace sprevian {

struct CloudLoop::Impl {
  Impl();
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
  std::thread::id id;
};

}  // namespace sprevian
