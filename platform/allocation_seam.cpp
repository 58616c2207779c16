/*
 * Keeps a count of failures still owed at each site, spent one per pass, and one flag that lets
 * passes skip the counts when none was asked for.
 */
#include "platform/allocation_seam.h"

#include <new>

namespace platform {
namespace {

constexpr int kSites = static_cast<int>(AllocationSite::kCount);
std::atomic<int> g_pending[kSites];

}  // namespace

namespace allocation_seam_internal {

std::atomic<bool> g_armed{false};

void ThrowIfArmed(AllocationSite site) {
  std::atomic<int>& pending = g_pending[static_cast<int>(site)];
  int left = pending.load();
  while (left > 0) {
    // A failed exchange reloads left, so two threads cannot spend the same failure and the count
    // stops at zero.
    if (pending.compare_exchange_weak(left, left - 1)) throw std::bad_alloc();
  }
}

}  // namespace allocation_seam_internal

void FailAllocationsAt(AllocationSite site, int count) {
  g_pending[static_cast<int>(site)].store(count > 0 ? count : 0);
  bool any = false;
  for (const auto& pending : g_pending) any = any || pending.load() > 0;
  // Only this call lowers the flag; once the counts run out, passes still enter ThrowIfArmed() and
  // return.
  allocation_seam_internal::g_armed.store(any);
}

int FailuresPendingAt(AllocationSite site) { return g_pending[static_cast<int>(site)].load(); }

}  // namespace platform
