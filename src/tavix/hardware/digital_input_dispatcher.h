#pragma once
// The digital-input dispatcher shared by the edge components (the digital-input family, the
// line tracker and obstacle sensors, the metal touch sensor and later probes): per-edge
// listener lists, one edge detection on both edges registered by the first successful add,
// and a master callback that reads the pin again and runs the list of the level it finds.
//
// Header-only so that each component module carries its own copy and loads no other module.
#include "tavix/platform/gpio.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/hardware_component.h"
#include "tavix/shared/print.h"

#include <QString>

#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavix::hardware {

class DigitalInputDispatcher {
public:
    // sensor_name names the component in the line printed for a failing listener
    // ("DigitalInputSensor", "Ky004Sensor", ...).
    explicit DigitalInputDispatcher(QString sensor_name) : sensor_name_(std::move(sensor_name)) {}

    // The pin is set up: from now on there is a listener table.
    void configure(int pin) {
        std::lock_guard lock(mutex_);
        pin_ = pin;
        configured_ = true;
    }
    bool configured() const {
        std::lock_guard lock(mutex_);
        return configured_;
    }
    std::optional<int> pin() const {
        std::lock_guard lock(mutex_);
        return pin_;
    }
    bool event_added() const { return event_added_; }
    std::optional<int> bounce_time() const { return bounce_time_; }

    // Files callback by edge (BOTH: RISING list, then FALLING list), stores bounce_time and,
    // while no edge detection is registered, registers one on BOTH edges with this call's
    // bounce time and `master` as the callback. Throws on an unconfigured component, on an
    // edge that is none of the three, and on a refused registration (the listener then stays
    // filed and the next call tries again). Calls for one component come from one thread.
    void add(int edge, int bounce_time, EdgeCallback callback, gpio::Callback master) {
        int pin = 0;
        {
            std::lock_guard lock(mutex_);
            if (!configured_) throw std::runtime_error("the listener table is missing: the pin was never set up");
            if (edge == gpio::BOTH) {
                rising_.push_back(callback);
                falling_.push_back(std::move(callback));
            } else if (edge == gpio::RISING) {
                rising_.push_back(std::move(callback));
            } else if (edge == gpio::FALLING) {
                falling_.push_back(std::move(callback));
            } else {
                throw KeyError(std::to_string(edge));
            }
            pin = *pin_;
        }
        bounce_time_ = bounce_time;
        if (!event_added_) {
            gpio::add_event_detect(pin, gpio::BOTH, std::move(master), bounce_time);
            event_added_ = true;
        }
    }

    // The master callback: reads the pin, then calls each listener of the RISING list (level
    // 1) or the FALLING list (any other level) with channel, in filing order. The list is
    // walked by position, so a listener filed during the walk runs in it too. A listener that
    // throws is reported and the walk goes on; a failing read ends the dispatch, reported.
    void dispatch(int channel) {
        std::optional<int> pin = this->pin();
        if (!pin) return;
        int level = 0;
        try {
            level = gpio::input(*pin);
        } catch (const std::exception& e) {
            print_line(QStringLiteral("Error while reading ") + sensor_name_ + QStringLiteral(" ") +
                       QString::fromUtf8(e.what()));
            return;
        }
        const bool rising = level == 1;
        for (std::size_t i = 0;; ++i) {
            EdgeCallback listener;
            {
                std::lock_guard lock(mutex_);
                const auto& list = rising ? rising_ : falling_;
                if (i >= list.size()) break;
                listener = list[i];
            }
            try {
                if (listener) listener(channel);
            } catch (const std::exception& e) {
                print_line(QStringLiteral("Error in event listener ") + sensor_name_ + QStringLiteral(" ") +
                           QString::fromUtf8(e.what()));
            } catch (...) {
                print_line(QStringLiteral("Error in event listener ") + sensor_name_ +
                           QStringLiteral(" unknown error"));
            }
        }
    }

    // The component removed the pin's edge detection: the next add registers again. With
    // clear_listeners, the lists are emptied too (a walk in progress ends at its next step).
    void detection_removed() { event_added_ = false; }
    void clear_listeners() {
        std::lock_guard lock(mutex_);
        rising_.clear();
        falling_.clear();
    }

    std::size_t listener_count(int edge) const {
        std::lock_guard lock(mutex_);
        return edge == gpio::RISING ? rising_.size() : edge == gpio::FALLING ? falling_.size() : 0;
    }

private:
    const QString sensor_name_;
    mutable std::mutex mutex_;
    bool configured_ = false;
    std::optional<int> pin_;
    std::vector<EdgeCallback> rising_;
    std::vector<EdgeCallback> falling_;
    // Read and written by the adding thread only.
    bool event_added_ = false;
    std::optional<int> bounce_time_;
};

} // namespace tavix::hardware
