#include "Online/Code/CloudLoop.h"

#include <asio.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "Online/Code/CloudLoopImpl.h"
#include "Platform/ProcessExit.h"

namespace sprevian {

namespace {

std::chrono::steady_clock::duration toDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
}

}  // namespace

CloudLoop::Impl::Impl() : work(asio::make_work_guard(io)) {
  atProcessExit(ExitStage::kLoop, [this] { stop(); });
  if (processExiting()) {
    stopped = true;  // no thread starts once the process exits
    ended = true;
    return;
  }
  thread = std::thread([this] {
    for (;;) {
      // A task that throws must not end the loop of the whole process.
      try {
        io.run();
        break;
      } catch (const std::exception&) {
      }
    }
    ended = true;
  });
  id = thread.get_id();
}

void CloudLoop::Impl::stop() {
  stopped = true;
  io.stop();
  // A handler of the loop that ends the process cannot wait for itself.
  if (!thread.joinable() || std::this_thread::get_id() == id) return;
  thread.join();
  // Name resolution runs on a thread of its own; preparing for a fork is the
  // one public way to end it while the loop's objects stay (they live as
  // long as the process).
  io.notify_fork(asio::execution_context::fork_prepare);
}

CloudLoop::CloudLoop() : impl_(std::make_unique<Impl>()) {}

CloudLoop& CloudLoop::shared() {
  static CloudLoop* loop = new CloudLoop();  // lives as long as the process
  return *loop;
}

void CloudLoop::post(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }

void CloudLoop::after(double seconds, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, toDuration(seconds));
  timer->async_wait([timer, task = std::move(task)](const asio::error_code& ec) {
    if (!ec) task();
  });
}

bool CloudLoop::onLoop() const { return std::this_thread::get_id() == impl_->id; }

void CloudLoop::sync(const std::function<void()>& task) {
  if (onLoop()) {
    task();
    return;
  }
  if (impl_->ended.load()) return;
  std::promise<void> done;
  std::future<void> ran = done.get_future();
  post([&] {
    task();
    done.set_value();
  });
  // A handler the stop at exit leaves unrun never answers: the wait ends
  // with the loop's thread (after which no handler runs).
  while (ran.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (impl_->ended.load()) return;
  }
}

struct LoopTimer::State {
  std::mutex mutex;
  uint64_t generation = 0;  // bumped by every start and stop
  bool running = false;
  bool repeat = false;
  std::chrono::steady_clock::duration period{};
  std::function<void()> tick;
  std::unique_ptr<asio::steady_timer> timer;  // touched on the loop only
};

namespace {

void arm(const std::shared_ptr<LoopTimer::State>& s, uint64_t generation);

void fire(const std::shared_ptr<LoopTimer::State>& s, uint64_t generation, const asio::error_code& ec) {
  if (ec) return;
  std::function<void()> tick;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->generation != generation) return;
    tick = s->tick;
    if (s->repeat) {
      arm(s, generation);
    } else {
      s->running = false;
    }
  }
  if (tick) tick();
}

// Called on the loop with the state's mutex held.
void arm(const std::shared_ptr<LoopTimer::State>& s, uint64_t generation) {
  if (!s->timer) s->timer = std::make_unique<asio::steady_timer>(CloudLoop::shared().impl().io);
  s->timer->expires_after(s->period);
  s->timer->async_wait([s, generation](const asio::error_code& ec) { fire(s, generation, ec); });
}

}  // namespace

LoopTimer::LoopTimer() : s_(std::make_shared<State>()) {}

LoopTimer::~LoopTimer() { stop(); }

void LoopTimer::start(double seconds, bool repeat, std::function<void()> tick) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(s_->mutex);
    generation = ++s_->generation;
    s_->running = true;
    s_->repeat = repeat;
    s_->period = toDuration(seconds);
    s_->tick = std::move(tick);
  }
  auto s = s_;
  CloudLoop::shared().post([s, generation] {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->generation == generation) arm(s, generation);
  });
}

void LoopTimer::stop() {
  {
    std::lock_guard<std::mutex> lock(s_->mutex);
    if (!s_->running) return;
    ++s_->generation;
    s_->running = false;
    s_->tick = nullptr;
  }
  auto s = s_;
  CloudLoop::shared().post([s] {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->timer && !s->running) s->timer->cancel();
  });
}

bool LoopTimer::running() const {
  std::lock_guard<std::mutex> lock(s_->mutex);
  return s_->running;
}

}  // namespace sprevian
