#pragma once

#include <functional>
#include <memory>
#include <vector>

// The few threading tools that the run needs, for the payload's decoder and for deflating
// ahead, on the platform's own calls, so that the installer carries no threads library:
// std::thread and its kin on POSIX, the Win32 calls on Windows.

// A lock, and a condition that threads holding it wait for. Meets BasicLockable, so
// std::lock_guard and std::unique_lock take it.
class Monitor {
 public:
  Monitor();
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  void lock();
  void unlock();
  // Called with the lock held: releases it until notifyAll (or a spurious wake-up), then holds
  // it again.
  void wait();
  // Wakes every thread waiting.
  void notifyAll();

  // Waits, with the lock held, until `done()` is true.
  template <typename Predicate>
  void waitUntil(Predicate done) {
    while (!done()) wait();
  }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Threads that each run `work` once. Fewer start, or none, where the system starts no more.
class WorkerThreads {
 public:
  WorkerThreads(unsigned count, std::function<void()> work);
  // Joins the threads still running.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // How many started.
  std::size_t size() const;
  // Waits for every thread to end.
  void join();

 private:
  struct Thread;
  std::function<void()> work_;
  std::vector<std::unique_ptr<Thread>> threads_;
};

// How many threads the machine runs at once; at least 1.
unsigned processorCount();
