#include "tavix/hardware/char_display_mirror_p.h"

namespace tavix::hardware::detail {

namespace {

// Bytes kept to send again after a lost transfer: a full display memory and some.
constexpr std::size_t kReplayLimit = 128;

} // namespace

void ControllerState::apply(int value, bool rs) {
    using D = CharDisplay;
    if (rs) {
        const bool up = entry & D::ENTRY_LEFT;
        if (cgram) {
            cgram_bytes[address & 0x3F] = static_cast<std::uint8_t>(value);
            address = (address + (up ? 1 : -1)) & 0x3F;
        } else if (function & D::FUNCTION_2LINE) {
            // Two lines: 0x00..0x27 and 0x40..0x67, each running on into the other.
            if (up)
                address = address == 0x27 ? 0x40 : address == 0x67 ? 0x00 : (address + 1) & 0x7F;
            else
                address = address == 0x40 ? 0x27 : address == 0x00 ? 0x67 : (address - 1) & 0x7F;
        } else {
            address = up ? (address == 0x4F ? 0 : address + 1) : (address == 0 ? 0x4F : address - 1);
        }
        return;
    }
    if (value & D::SET_DDRAM_ADDR) {
        address = value & 0x7F;
        cgram = false;
    } else if (value & D::SET_CGRAM_ADDR) {
        address = value & 0x3F;
        cgram = true;
    } else if (value & D::FUNCTION_SET) {
        function = value;
    } else if (value & 0x10) {
        // Cursor or display shift: never sent.
    } else if (value & D::DISPLAY_CONTROL) {
        display = value;
    } else if (value & D::ENTRY_MODE_SET) {
        entry = value;
    } else if (value & (D::RETURN_HOME | D::CLEAR)) {
        address = 0;
        cgram = false;
        if (value == D::CLEAR) entry |= D::ENTRY_LEFT;
    }
}

void ControllerMirror::note_lost(std::exception_ptr error) {
    error_ = std::move(error);
    if (!lost_) {
        in_step_ = sent_;
        since_.emplace();
    }
    lost_ = true;
}

void ControllerMirror::rethrow_if_lost() const {
    if (lost_) std::rethrow_exception(error_);
}

void ControllerMirror::sent(int value, bool rs) {
    if (lost_ && since_) {
        if (since_->size() < kReplayLimit)
            since_->emplace_back(static_cast<std::uint8_t>(value), rs);
        else
            since_.reset();
    }
    sent_.apply(value, rs);
}

void ControllerMirror::resync(const Link& link) {
    const ControllerState target = sent_;
    const ControllerState in_step = in_step_;
    const auto since = since_;
    const auto give_up = [&] {
        // Another lost transfer: the next attempt starts from the same point.
        sent_ = target;
        in_step_ = in_step;
        since_ = since;
        lost_ = true;
    };
    lost_ = false;
    try {
        restore(since ? in_step : target, link);
        if (!lost_ && since) {
            for (const auto& [value, rs] : *since) {
                link.send(value, rs);
                if (lost_) break;
            }
        }
    } catch (...) {
        give_up();
        throw;
    }
    if (lost_) give_up();
}

void ControllerMirror::restore(const ControllerState& state, const Link& link) {
    link.wake();
    if (lost_) return;
    for (int instruction : {state.function, state.display, state.entry}) {
        link.send(instruction, false);
        if (lost_) return;
    }
    std::optional<int> next;  // the CGRAM address the controller writes next
    for (int a = 0; a < int(state.cgram_bytes.size()); ++a) {
        if (!state.cgram_bytes[a]) continue;
        if (next != a) link.send(CharDisplay::SET_CGRAM_ADDR | a, false);
        link.send(*state.cgram_bytes[a], true);
        if (lost_) return;
        next = a + 1;
    }
    link.send(state.cgram ? CharDisplay::SET_CGRAM_ADDR | state.address : CharDisplay::SET_DDRAM_ADDR | state.address,
              false);
    if (!lost_) sent_ = state;
}

} // namespace tavix::hardware::detail
