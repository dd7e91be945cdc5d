#pragma once
// Private: whether the board's clean-up has already released a pin. A component's own
// clean-up that runs after the board's (an application deleting its components at quit, after
// the registry's clean-up) finds its pins released: that is not an error there, and it stays
// silent about them.
namespace tavix::gpio::detail {

// True when the channel, in the numbering in force, was set up and then released by
// cleanup() and has not been set up again. False for a channel off the header.
bool released_by_cleanup(int channel) noexcept;

} // namespace tavix::gpio::detail
