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
    if (idle_ == 0 && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { Serve(); });
        ++idle_;
      } catch (...) {
        // No thread to be had: the work is done here rather than not at all.
      }
    }
    if (idle_ == 0 && threads_.empty()) {
      lock.unlock();
      work();
      return;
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
    --idle_;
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
