#include "search/rpc/heavy_workers.h"

#include <sys/resource.h>
#include <unistd.h>

namespace search_rpc {

HeavyWorkers::~HeavyWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  posted_.notify_all();
  for (SessionThread& thread : threads_) thread.join();
}

void HeavyWorkers::Run(const std::function<void()>& work) {
  Job job;
  job.work = &work;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // An idle thread is claimed for the job now, so that two jobs posted together never count
    // on the same one.
    if (idle_ > 0) {
      --idle_;
    } else if (threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (...) {
        // No thread to be had: with none at all the work is done here rather than not at
        // all; otherwise it waits for one of those there are.
        if (threads_.empty()) {
          lock.unlock();
          work();
          return;
        }
      }
    }
    jobs_.push_back(&job);
    posted_.notify_one();
    finished_.wait(lock, [&] { return job.done; });
  }
  if (job.failure) std::rethrow_exception(job.failure);
}

void HeavyWorkers::Serve() {
  // Only this thread: a nice value belongs to the thread on Linux. Failing that, the work
  // still gets done, at the usual priority.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    posted_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job* job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    try {
      (*job->work)();
    } catch (...) {
      job->failure = std::current_exception();
    }
    lock.lock();
    job->done = true;
    ++idle_;
    finished_.notify_all();
  }
}

}  // namespace search_rpc
