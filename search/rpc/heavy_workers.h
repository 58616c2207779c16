// Threads of low CPU priority on which the server runs its heavy calls.
//
// A whole-dictionary search keeps a core busy for a good part of a second. The road scheduler
// keeps such calls to half the roads, but on a machine whose cores are all busy they would
// still take the CPU time the small calls need, and those would wait for the processor instead
// of a road. So heavy calls run here, on threads whose nice value is kNice: a small call's
// thread that becomes ready gets the core first, and the heavy ones have whatever is left.
// (A thread may always lower its own priority, but an unprivileged one cannot raise it back:
// hence threads of their own rather than lowering a session's thread for the call.)
//
// Threads are started as calls come, up to the most that run at once; when none can be
// started (a thread limit), the call runs on the caller's thread, at the caller's priority.
#ifndef ETOVASK_SEARCH_RPC_HEAVY_WORKERS_H_
#define ETOVASK_SEARCH_RPC_HEAVY_WORKERS_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "search/rpc/session_thread.h"

namespace search_rpc {

class HeavyWorkers {
 public:
  static constexpr int kNice = 10;

  // At most `threads` threads (the heavy calls that may run at once).
  explicit HeavyWorkers(size_t threads) : max_threads_(threads) {}
  // Waits for the work under way and ends the threads.
  ~HeavyWorkers();
  HeavyWorkers(const HeavyWorkers&) = delete;
  HeavyWorkers& operator=(const HeavyWorkers&) = delete;

  // Runs work on one of the threads and returns when it has finished, throwing what it threw.
  void Run(const std::function<void()>& work);

 private:
  struct Job {
    const std::function<void()>* work = nullptr;
    std::exception_ptr failure;
    bool done = false;
  };

  void Serve();

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable posted_;    // a job or the end, for the threads
  std::condition_variable finished_;  // a job done, for the callers
  std::deque<Job*> jobs_;
  size_t idle_ = 0;  // threads waiting for a job that no caller has claimed
  bool ending_ = false;
  std::vector<SessionThread> threads_;
};

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_HEAVY_WORKERS_H_
