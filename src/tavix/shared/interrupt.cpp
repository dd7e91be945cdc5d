#include "tavix/shared/interrupt.h"

#include <atomic>

namespace tavix {

namespace {
std::atomic<bool> g_interrupt{false};
static_assert(std::atomic<bool>::is_always_lock_free);  // set from a signal handler
} // namespace

bool interrupt_requested() noexcept { return g_interrupt.load(std::memory_order_acquire); }

void request_interrupt() noexcept { g_interrupt.store(true, std::memory_order_release); }

namespace detail {
void clear_interrupt() noexcept { g_interrupt.store(false, std::memory_order_release); }
} // namespace detail

} // namespace tavix
