#pragma once
// CharDisplay's account of its controller. Private: only the display uses it.
//
// The controller pairs nibbles into bytes, so a nibble that did not arrive puts every later byte
// out of step. The mirror keeps what the controller has been told (as far as the display must
// restore it), and from the first lost transfer on the state it was in step with and the bytes
// sent since, so that a resync can bring it back. Guarded by the display's bus lock; lost()
// may be read from any thread.
#include "tavix/hardware/CharDisplay.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tavix::hardware::detail {

// What the controller has been told, as far as the display must restore it.
struct ControllerState {
    int function = CharDisplay::FUNCTION_SET | CharDisplay::FUNCTION_2LINE;
    int display = CharDisplay::DISPLAY_CONTROL;
    int entry = CharDisplay::ENTRY_MODE_SET | CharDisplay::ENTRY_LEFT | CharDisplay::ENTRY_NOSHIFT;
    int address = 0;  // the address counter
    bool cgram = false;
    std::array<std::optional<std::uint8_t>, 64> cgram_bytes{};
    // What one byte does to it.
    void apply(int value, bool rs);
};

class ControllerMirror {
public:
    // How a resync reaches the controller: the initialisation by instruction after a loss, and
    // one byte (an instruction with its wait, or data) through the display's byte path.
    struct Link {
        std::function<void()> wake;
        std::function<void(int value, bool rs)> send;
    };

    bool lost() const { return lost_; }
    // A nibble went astray: the controller is out of step from here on.
    void note_lost(std::exception_ptr error);
    // Raises the last lost transfer's error when the controller is out of step.
    void rethrow_if_lost() const;
    // The controller was brought to 4-bit mode from any state (a wake sequence is about to run):
    // in step again. True when it was out of step.
    bool forget_loss() { return lost_.exchange(false); }
    // A byte the controller was meant to take, whether or not a nibble got lost on the way.
    void sent(int value, bool rs);
    // Restores what the controller had been told and sends again the bytes sent since it was last
    // in step (or, when they were too many, restores the latest state). Stops at a further lost
    // transfer, leaving the mirror as it was for the next attempt.
    void resync(const Link& link);

private:
    void restore(const ControllerState& state, const Link& link);

    std::atomic<bool> lost_ = false;
    std::exception_ptr error_;
    ControllerState sent_;
    // The state when the controller was last known in step, and the bytes (value, RS) sent since;
    // no value once there were too many to send again.
    ControllerState in_step_;
    std::optional<std::vector<std::pair<std::uint8_t, bool>>> since_;
};

} // namespace tavix::hardware::detail
