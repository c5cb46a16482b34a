/*
 * Builds the lock and the worker threads on Win32 slim locks, condition variables and thread
 * handles. The workers share the function object stored in their owner, reached through a raw
 * pointer, so the owner's destructor waits for them before that object goes away.
 */
#include <windows.h>

#include "engine/unique_handle.h"
#include "engine/worker_threads.h"

struct Monitor::State {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() = default;

void Monitor::lock() { AcquireSRWLockExclusive(&state_->lock); }
void Monitor::unlock() { ReleaseSRWLockExclusive(&state_->lock); }
// The final 0 says that the lock is held exclusively, which is how lock() takes it.
void Monitor::wait() { SleepConditionVariableSRW(&state_->changed, &state_->lock, INFINITE, 0); }
void Monitor::notifyAll() { WakeAllConditionVariable(&state_->changed); }

// A thread's handle, closed when the thread is forgotten.
struct WorkerThreads::Thread {
  UniqueObjectHandle handle;
};

namespace {

DWORD WINAPI runWork(LPVOID work) {
  (*static_cast<std::function<void()>*>(work))();
  return 0;
}

}  // namespace

WorkerThreads::WorkerThreads(unsigned count, std::function<void()> work) : work_(std::move(work)) {
  // Everything that can throw comes before a thread starts: none may be left running.
  for (unsigned i = 0; i < count; ++i) threads_.push_back(std::make_unique<Thread>());
  std::size_t started = 0;
  for (; started < threads_.size(); ++started) {
    threads_[started]->handle =
        UniqueObjectHandle(CreateThread(nullptr, 0, runWork, &work_, 0, nullptr));
    // Stops at the first failure, so the resize below keeps just the entries with a real handle
    // for join() to wait on.
    if (!threads_[started]->handle.valid()) break;
  }
  threads_.resize(started);
}

WorkerThreads::~WorkerThreads() { join(); }

std::size_t WorkerThreads::size() const { return threads_.size(); }

void WorkerThreads::join() {
  for (const std::unique_ptr<Thread>& t : threads_) WaitForSingleObject(t->handle.get(), INFINITE);
  // Closes the handles and leaves a later join(), such as the destructor's, nothing to wait for;
  // size() is 0 from here on.
  threads_.clear();
}

unsigned processorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}
