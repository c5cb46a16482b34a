/*
 * Builds the lock and the worker threads on the standard library. The workers all call the one
 * function object stored in their owner, so it has to outlive them, which the joining destructor
 * ensures.
 */
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/worker_threads.h"

struct Monitor::State {
  std::mutex mutex;
  std::condition_variable changed;
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() = default;

void Monitor::lock() { state_->mutex.lock(); }
void Monitor::unlock() { state_->mutex.unlock(); }

void Monitor::wait() {
  // Adopts the mutex that the caller has already locked; release() below then keeps the wrapper
  // from unlocking it on return.
  std::unique_lock<std::mutex> held(state_->mutex, std::adopt_lock);
  state_->changed.wait(held);
  held.release();
}

void Monitor::notifyAll() { state_->changed.notify_all(); }

struct WorkerThreads::Thread {
  std::thread thread;
};

WorkerThreads::WorkerThreads(unsigned count, std::function<void()> work) : work_(std::move(work)) {
  // Everything that can throw comes before a thread starts: none may be left running.
  for (unsigned i = 0; i < count; ++i) threads_.push_back(std::make_unique<Thread>());
  std::size_t started = 0;
  try {
    for (; started < threads_.size(); ++started) {
      threads_[started]->thread = std::thread([this] { work_(); });
    }
  } catch (const std::system_error&) {  // no more threads
  }
  // Drops the entries that got no thread: if the third of four fails to start, two remain.
  threads_.resize(started);
}

WorkerThreads::~WorkerThreads() { join(); }

std::size_t WorkerThreads::size() const { return threads_.size(); }

void WorkerThreads::join() {
  for (const std::unique_ptr<Thread>& t : threads_) {
    // A joined thread is no longer joinable, so the destructor can follow an explicit join().
    if (t->thread.joinable()) t->thread.join();
  }
}

unsigned processorCount() { return std::max(1u, std::thread::hardware_concurrency()); }
