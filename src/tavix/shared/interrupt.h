#pragma once
// The application's interrupt: set by the SIGINT handler itself, so that it is seen even while
// a handler of the program blocks the GUI thread. The library's blocking waits (buzzer tones
// and alerts, the active beeper's waits, joystick calibration, the character display's hold)
// end at their next step once it is set: the handler returns, the event loop gets the signal
// and the shutdown runs.
namespace tavix {

// True once SIGINT has reached the application. Any thread.
bool interrupt_requested() noexcept;

// Sets the interrupt. Async-signal-safe.
void request_interrupt() noexcept;

// True once the application is ending, whichever way it ends (Ctrl+C, its last window closed,
// its own quit() or exit(n)), and for good from then on. Any thread.
bool application_ending() noexcept;

// True while the registry releases the components, and for good once the application is
// ending (application_ending). The program's handlers are held
// then: nothing the program connected to or registered with a component is called, and a
// component's clean-up, close and destruction report nothing to it. Any thread.
bool handlers_held() noexcept;

namespace detail {
// Clears the interrupt, for tests that raise it and go on in the same process.
void clear_interrupt() noexcept;

// The application is ending: the program's handlers are held from now on. Async-signal-safe.
void begin_shutdown() noexcept;

// Forgets that the application was ending and clears the interrupt, for tests that end an
// application and go on in the same process.
void reset_ending() noexcept;

// Holds the program's handlers for its lifetime (a registry clean-up in progress). Nests.
class HandlerHoldScope {
public:
    HandlerHoldScope() noexcept;
    ~HandlerHoldScope();
    HandlerHoldScope(const HandlerHoldScope&) = delete;
    HandlerHoldScope& operator=(const HandlerHoldScope&) = delete;
};
} // namespace detail

} // namespace tavix
