#pragma once
// Listener calls recorded from the GPIO event thread, and edges driven on the simulated board.
#include "tavix/platform/clock.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/shared/hardware_component.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavix::test {

// "tag:channel" per listener call, in call order.
class ListenerLog {
public:
    EdgeCallback listener(std::string tag) {
        return [this, tag = std::move(tag)](int channel) { add(tag + ":" + std::to_string(channel)); };
    }
    EdgeCallback failing(std::string message) {
        return [message = std::move(message)](int) { throw std::runtime_error(message); };
    }
    void add(const std::string& entry) {
        std::lock_guard lock(mutex_);
        calls_.push_back(entry);
    }
    // The calls so far, and forget them.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Drives pin to level from outside, well after any bounce time, and waits until every
// callback the edge caused has run.
inline void drive(int pin, int level) {
    platform::sim::advance(std::chrono::seconds(1));
    platform::sim::set_input(pin, level);
    platform::sim::flush();
}

} // namespace tavix::test
