#include "tavix/shared/interrupt.h"

#include <atomic>

namespace tavix {

namespace {
std::atomic<bool> g_interrupt{false};
static_assert(std::atomic<bool>::is_always_lock_free);  // set from a signal handler
std::atomic<bool> g_shutdown{false};
std::atomic<int> g_holds{0};
} // namespace

bool interrupt_requested() noexcept { return g_interrupt.load(std::memory_order_acquire); }

void request_interrupt() noexcept { g_interrupt.store(true, std::memory_order_release); }

bool application_ending() noexcept { return g_shutdown.load(); }

bool handlers_held() noexcept { return g_shutdown.load() || g_holds.load() > 0; }

namespace detail {
void clear_interrupt() noexcept { g_interrupt.store(false, std::memory_order_release); }

void begin_shutdown() noexcept { g_shutdown.store(true); }

void reset_ending() noexcept {
    g_shutdown.store(false);
    clear_interrupt();
}

HandlerHoldScope::HandlerHoldScope() noexcept { g_holds.fetch_add(1); }
HandlerHoldScope::~HandlerHoldScope() { g_holds.fetch_sub(1); }
} // namespace detail

} // namespace tavix
