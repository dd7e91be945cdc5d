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

namespace detail {
// Clears the interrupt, for tests that raise it and go on in the same process.
void clear_interrupt() noexcept;
} // namespace detail

} // namespace tavix
