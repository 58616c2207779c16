/*
 * Runs a function on a POSIX thread with a stack size the caller picks, turning pthread errors
 * into std::system_error. The function reaches the new thread through the heap, and joinable_
 * records which object still owes the join, so a started thread must be joined or moved from
 * before its object is destroyed or assigned to.
 */
#include "search/rpc/session_thread.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>

namespace search_rpc {

namespace {

void* Run(void* arg) {
  // The thread owns its body from here; an exception escaping it ends the program, as it
  // would on a std::thread.
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// Frees the attributes however the start ends.
struct Attributes {
  pthread_attr_t attr;
  int error;
  Attributes() : error(pthread_attr_init(&attr)) {}
  ~Attributes() {
    if (error == 0) pthread_attr_destroy(&attr);
  }
};

}  // namespace

SessionThread::SessionThread(std::function<void()> body, size_t stack_bytes) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  Attributes attributes;
  int error = attributes.error;
  if (error == 0) {
    // A size below PTHREAD_STACK_MIN is refused with EINVAL, so a request for 0 bytes becomes that
    // minimum.
    error = pthread_attr_setstacksize(&attributes.attr,
                                      std::max<size_t>(stack_bytes, PTHREAD_STACK_MIN));
  }
  if (error == 0) error = pthread_create(&thread_, &attributes.attr, Run, owned.get());
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  // If the start failed, the throw above let owned free the body; here Run may already have
  // deleted it, so the pointer is dropped unread.
  owned.release();  // Run owns it now
  joinable_ = true;
}

SessionThread::~SessionThread() {
  if (joinable_) std::terminate();
}

SessionThread::SessionThread(SessionThread&& other) noexcept
    : thread_(other.thread_), joinable_(other.joinable_) {
  other.joinable_ = false;
}

SessionThread& SessionThread::operator=(SessionThread&& other) noexcept {
  if (this != &other) {
    if (joinable_) std::terminate();
    thread_ = other.thread_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
  }
  return *this;
}

void SessionThread::join() {
  if (!joinable_) throw std::system_error(EINVAL, std::generic_category(), "join");
  const int error = pthread_join(thread_, nullptr);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_join");
  // Cleared only on success: after a failed join the object still counts as joinable.
  joinable_ = false;
}

}  // namespace search_rpc
