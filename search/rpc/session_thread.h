// A joinable thread with a stack of a chosen size, for the server's sessions.
//
// std::thread takes the size of RLIMIT_STACK for every thread, 8 MiB by default, and a server
// of 64 sessions then reserves half a gigabyte of address space for stacks that use a few
// pages: under an address-space limit (prlimit --as, a container's) that, not memory, decides
// how many clients can be served. A session's deepest call (the condition parser at its depth
// limit) takes a small fraction of kSessionStackBytes; bench/server_stress.sh measures it.
#ifndef ETOVASK_SEARCH_RPC_SESSION_THREAD_H_
#define ETOVASK_SEARCH_RPC_SESSION_THREAD_H_

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace search_rpc {

// The sanitizers' instrumented frames are several times larger than optimised ones.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ETOVASK_SESSION_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ETOVASK_SESSION_STACK_SANITIZED 1
#endif
#endif

#ifdef ETOVASK_SESSION_STACK_SANITIZED
inline constexpr size_t kSessionStackBytes = size_t{4} << 20;
#else
inline constexpr size_t kSessionStackBytes = size_t{1} << 20;
#endif

class SessionThread {
 public:
  SessionThread() = default;
  // Runs body on a new thread with a stack of stack_bytes (at least the system's minimum);
  // throws std::system_error when no thread can be had (a thread or process limit, no address
  // space for its stack), std::bad_alloc when no memory.
  explicit SessionThread(std::function<void()> body, size_t stack_bytes = kSessionStackBytes);
  // Like std::thread's, a thread still joinable is a fault: the program terminates.
  ~SessionThread();
  SessionThread(SessionThread&& other) noexcept;
  SessionThread& operator=(SessionThread&& other) noexcept;
  SessionThread(const SessionThread&) = delete;
  SessionThread& operator=(const SessionThread&) = delete;

  bool joinable() const { return joinable_; }
  // Waits for the thread to end; its stack is then given back (or kept for the next thread).
  void join();

 private:
  pthread_t thread_{};
  bool joinable_ = false;
};

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_SESSION_THREAD_H_
