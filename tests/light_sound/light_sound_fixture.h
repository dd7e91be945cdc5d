#pragma once
// What the RGB LED and buzzer tests share: the simulated board's PWM history and output
// journal turned into duties and beeps on the virtual clock, the fade timer fired on the
// virtual clock, and recorders for named events and buzz_finished.
#include "support/test_support.h"

#include "tavix/hardware/BeepDriver.h"
#include "tavix/hardware/TriColorLamp.h"
#include "tavix/platform/clock.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/interrupt.h"

#include <QMetaObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tavix::test::light_sound {

using hardware::BeepDriver;
using hardware::TriColorLamp;
using platform::Clock;
namespace sim = tavix::platform::sim;
using namespace std::chrono_literals;

inline constexpr int kRed = 17, kGreen = 27, kBlue = 22;
inline constexpr int kBuzzer = 18;
// A playback length longer than any test could wait for: only a stop or the end of the buzzer
// ends such a playback.
inline constexpr double kEndlessMs = 1e9;

inline qint64 ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The duty a pin's channel stands at after its last PWM call.
inline double duty(int pin) {
    const auto history = sim::pwm_history(pin);
    return history.empty() ? -1.0 : history.back().duty;
}

struct Duties {
    double r, g, b;
    bool operator==(const Duties&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Duties& d) {
    return os << "(" << d.r << ", " << d.g << ", " << d.b << ")";
}
inline Duties duties() { return {duty(kRed), duty(kGreen), duty(kBlue)}; }

inline TriColorLamp::Color color(const TriColorLamp& lamp) {
    return {lamp.get_red_value(), lamp.get_green_value(), lamp.get_blue_value()};
}

// One timeout of the lamp's fade timer, after its interval has passed on the virtual clock.
inline void fire(const QTimer& timer) {
    ASSERT_TRUE(timer.isActive()) << "the fade timer is not running";
    sim::advance(std::chrono::milliseconds(timer.interval()));
    QMetaObject::invokeMethod(const_cast<QTimer*>(&timer), "timeout", Qt::DirectConnection);
}

// Every event of a lamp, with the colour and fade state its handlers saw.
struct LampEvent {
    QString name;
    TriColorLamp::Color color;
    bool fading;
    Clock::time_point at;
};
struct LampEvents {
    std::vector<LampEvent> seen;
    explicit LampEvents(TriColorLamp& lamp) {
        for (const char* name : {"ON_COLOR_CHANGE", "ON_FADE_COMPLETE"}) {
            const QString n = QString::fromLatin1(name);
            lamp.on(n, [this, &lamp, n] { seen.push_back({n, color(lamp), lamp.is_fading(), Clock::now()}); });
        }
    }
    int count(const QString& name) const {
        int n = 0;
        for (const LampEvent& e : seen) n += e.name == name;
        return n;
    }
};

// One sound of a buzzer: its frequency (PASSIVE; 0 for ACTIVE) and when it went on and off,
// in ms after t0.
struct Beep {
    double hz;
    qint64 on_ms;
    qint64 off_ms;
    bool operator==(const Beep&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Beep& b) {
    return os << "{" << b.hz << " Hz, " << b.on_ms << ".." << b.off_ms << " ms}";
}

// From the PWM history: a sound begins with a change to 50 % duty, at the channel's frequency,
// and ends with the next change to 0 %.
inline std::vector<Beep> pwm_beeps(int pin, Clock::time_point t0) {
    std::vector<Beep> beeps;
    bool sounding = false;
    for (const sim::PwmEvent& e : sim::pwm_history(pin)) {
        if (e.kind != sim::PwmEvent::Kind::DutyCycle) continue;
        if (e.duty == 50.0 && !sounding) {
            beeps.push_back({e.frequency, ms_between(t0, e.at), -1});
            sounding = true;
        } else if (e.duty == 0.0 && sounding) {
            beeps.back().off_ms = ms_between(t0, e.at);
            sounding = false;
        }
    }
    return beeps;
}

// From the journal: a sound begins when the pin is driven to its sounding level and ends when
// it is driven to the other one.
inline std::vector<Beep> output_beeps(int pin, Clock::time_point t0, bool active_high = true) {
    const std::string on = "output(" + std::to_string(pin) + (active_high ? ", HIGH)" : ", LOW)");
    const std::string off = "output(" + std::to_string(pin) + (active_high ? ", LOW)" : ", HIGH)");
    std::vector<Beep> beeps;
    bool sounding = false;
    for (const sim::JournalEntry& e : sim::journal()) {
        if (!e.error.empty()) continue;
        if (e.text == on && !sounding) {
            beeps.push_back({0, ms_between(t0, e.at), -1});
            sounding = true;
        } else if (e.text == off && sounding) {
            beeps.back().off_ms = ms_between(t0, e.at);
            sounding = false;
        }
    }
    return beeps;
}

// buzz_finished as it was emitted: the name, when, and on which thread. Thread-safe.
struct Finished {
    struct Emission {
        QString name;
        Clock::time_point at;
        std::thread::id thread;
    };
    mutable std::mutex mutex;
    std::vector<Emission> seen;

    explicit Finished(BeepDriver& buzzer) {
        QObject::connect(&buzzer, &BeepDriver::buzz_finished, [this](const QString& name) {
            std::lock_guard lock(mutex);
            seen.push_back({name, Clock::now(), std::this_thread::get_id()});
        });
    }
    QStringList names() const {
        std::lock_guard lock(mutex);
        QStringList out;
        for (const Emission& e : seen) out << e.name;
        return out;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex);
        return seen.size();
    }
    Emission last() const {
        std::lock_guard lock(mutex);
        return seen.back();
    }
};

// A playback on a thread of its own. Whatever the playback raises is kept, never left to end
// the thread.
struct Player {
    std::string error;
    std::thread thread;

    explicit Player(std::function<void()> play) {
        thread = std::thread([this, play = std::move(play)] {
            try {
                play();
            } catch (...) {
                error = tavix::error_text(std::current_exception());
            }
        });
    }
    ~Player() {
        if (thread.joinable()) thread.join();
    }
};

// Holds a buzzer's playback while it sounds, however fast the virtual clock runs: the
// park_at-th sound made off the test's thread (a change to 50 % duty, or a drive HIGH; 0 =
// the first) waits in the board's hook until the buzzer given to hold() is stopped or ending,
// the interrupt is set, open() is called, or 10 s of real time have passed. The board stays
// locked meanwhile, so the test looks at nothing of the board while the playback is parked;
// stop_buzz, cleanup and the destructor set what the gate waits for before any GPIO call.
class SoundGate : public sim::Device {
public:
    explicit SoundGate(int park_at) : _park_at(park_at) {}

    static std::shared_ptr<SoundGate> attach(int park_at, BeepDriver* buzzer) {
        auto gate = std::make_shared<SoundGate>(park_at);
        gate->_buzzer.store(buzzer);
        sim::attach(gate, {kBuzzer});
        return gate;
    }
    bool wait_parked() {
        return wait_until([this] { return _parked.load(); });
    }
    void open() { _open.store(true); }

    void on_pwm(sim::Wires&, int, const sim::PwmEvent& event) override {
        if (event.kind == sim::PwmEvent::Kind::DutyCycle && event.duty == 50.0) sounded();
    }
    void on_output(sim::Wires&, int, int level) override {
        if (level == 1) sounded();
    }

private:
    void sounded() {
        if (std::this_thread::get_id() == _test_thread || _sounds++ != _park_at) return;
        _parked.store(true);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The buzzer outlives the wait: its destructor waits until this playback has left it.
        const BeepDriver* b = _buzzer.load();
        while (std::chrono::steady_clock::now() < deadline && !_open.load() && !b->stop_flag() &&
               !b->is_ending() && !interrupt_requested())
            std::this_thread::sleep_for(100us);
        _parked.store(false);
    }

    const std::thread::id _test_thread = std::this_thread::get_id();
    const int _park_at;
    std::atomic<const BeepDriver*> _buzzer{nullptr};
    std::atomic<int> _sounds{0};
    std::atomic<bool> _parked{false};
    std::atomic<bool> _open{false};
};

} // namespace tavix::test::light_sound
