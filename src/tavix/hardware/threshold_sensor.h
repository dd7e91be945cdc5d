#pragma once
// What the threshold sensors share: a comparator output on a GPIO pin and an analog output on
// one ADS1115 channel from the bus broker, either side optional. Construction with its channel
// search and failure path, the readings, the threshold, the poll timer with its change
// signals, the edge listeners and the teardown live here once; each module's class adds its
// own signals, detection property and texts through a Profile.
//
// Without Q_OBJECT: the code is compiled once, in a helper library linked into each module,
// and no meta-object is defined twice across the libraries. The signals are declared by each
// class and emitted through three virtual hooks.
//
// Threads: construction, the poll timer and the operations that touch it run on the thread
// that built the sensor (the GUI thread). The readings, the detection and the threshold may
// also be used from an edge callback on the GPIO event thread: the polarity, the threshold
// and the polling callback are guarded for that; everything else the readers use is fixed
// at construction. Edge listeners are filed and dispatched by the edge dispatcher, which
// guards its own lists.
#include "tavix/hardware/i2c_sensor_lib/bus_broker.h"
#include "tavix/platform/clock.h"
#include "tavix/platform/gpio.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/hardware_component.h"
#include "tavix/shared/print.h"
#include "tavix/shared/values.h"

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavix::hardware {

class DigitalInputDispatcher;

// The callback of a word-edge listener: the pin number for an edge (GPIO event thread), no
// value after a poll that saw a change (the timer's thread).
using ProbeCallback = std::function<void(std::optional<int> channel)>;

// Constructor arguments of the comparator-and-converter sensors, in their documented order
// with their defaults: HallProbe({.digital_pin = 17, .channel = 0}) or HallProbe({17}).
struct ThresholdProbeOptions {
    std::optional<int> digital_pin{};
    // true: the comparator output is active-low; false: active-high; no value: sampled on the
    // first digital read.
    std::optional<bool> digital_active_low = true;
    std::optional<int> channel{};
    QVariant threshold{};  // no value, a number or text (see set_threshold)
    double gain = 1;
    int i2c_address = 0x48;
    std::optional<bool> analog_enabled{};  // no value: on exactly when a channel is given
    QObject* parent = nullptr;
};

class ThresholdSensor : public HardwareComponent, public EdgeListener, public Cleanable, public Closable {
public:
    // Runs cleanup(), dropping its errors without a word.
    ~ThresholdSensor() override;
    ThresholdSensor(const ThresholdSensor&) = delete;
    ThresholdSensor& operator=(const ThresholdSensor&) = delete;

    // ---- Configuration (fixed after construction)

    std::optional<int> digital_pin() const { return _digital_pin; }
    int addr() const { return _addr; }
    int ch() const { return _ch; }
    bool analog_enabled() const { return _analog_enabled; }

    // "0x48" while the analog side is set up, else no value.
    std::optional<QString> detected_address() const;
    std::optional<int> detected_channel() const;
    // "Digital (GPIO 17) + Analog (ADS1115 @ 0x48, Ch0)", one part, or "No mode configured".
    QString mode_info() const;

    // ---- Readings: taken anew at every call; a failure prints one line and gives no value.

    // 1 when the comparator output is at its active level, else 0 (the touch sensor: the
    // level itself); no value without a pin or when the read fails.
    std::optional<int> read_digital_value() const;
    // Volts rounded to three decimals (ties to even on the exact value); no value without the
    // analog side or when the read fails. The address lock is held for the read alone.
    std::optional<double> read_analog_voltage() const;
    // The digital reading with a pin (also when it fails), else the voltage: qint64, double
    // or no value.
    QVariant value() const;
    // The class's detection property, evaluated once.
    bool is_limit_reached() const { return detected(); }

    // ---- Threshold (volts)

    // No value clears it; a number is stored as a double (true 1.0, false 0.0); text is read
    // as a decimal floating-point number (blanks around it, inf, infinity, nan). Anything
    // else is std::invalid_argument "Threshold must be a number or None, got <text>", and the
    // threshold stays as it was.
    void set_threshold(const QVariant& value);
    std::optional<double> get_threshold() const;
    std::optional<double> threshold() const { return get_threshold(); }

    // ---- Poll timer (the thread that built the sensor)

    // Stores a given interval (a number, truncated toward zero), then starts the timer when
    // it is stopped; a running timer keeps its interval until its next start.
    void start_update(const QVariant& interval_ms = QVariant());
    void stop_update();
    // Stores ms (whole-number conversion: numbers truncated, decimal text read) and starts or
    // restarts the timer with it; the classes that keep a stopped poll stopped only restart a
    // running one.
    void set_update_time(const QVariant& ms);

    // The poll step, at every time-out of the timer: compares both readings with the previous
    // poll's and emits digitalChanged, analogChanged and then the class's update signal for
    // what changed, then calls the polling callback with no value. While the program's
    // handlers are held it takes no reading: the previous poll's values stay.
    void _update_event();

    // ---- Edge events

    // The binder's form: the edge constant stands for its word ("rising", "falling", "both")
    // and the callback runs for edges of the digital pin only (a poll's no-value call is no
    // edge); as every listener call, it replaces the polling callback (with none). Anything
    // but RISING, FALLING or BOTH is std::invalid_argument.
    void add_event_listener(int edge, int bounce_time, EdgeCallback callback) override;

    // Removes the edge detection this sensor registered and forgets the edge listeners; an
    // error of the GPIO library passes on and leaves both as they were.
    void remove_event_listener();

    // ---- Teardown

    // Stops the poll, removes edge detection (the listeners stay filed) and releases the pin,
    // then, also after an error there, gives the channel claim back; the first error then
    // passes on.
    void cleanup() override;
    void close() override { cleanup(); }

    // ---- State, for inspection

    const QTimer& update_timer() const { return _update_timer; }
    int update_interval() const { return _update_interval; }
    bool event_registered() const { return _event_registered; }
    bool claimed() const { return _claimed; }
    // Resolved polarity: true active-low, false active-high; no value until the first
    // digital read resolves it.
    std::optional<bool> digital_polarity() const;
    // Edge listeners filed under RISING or FALLING (a listener of both edges counts in each).
    std::size_t listener_count(int edge) const;

protected:
    // What differs between the classes.
    struct Profile {
        const char* init_failure;              // "KY-024 sensor init failed: "
        const char* sensor_name;               // in the edge listeners' printed lines: "Ky024Sensor"
        bool polarity = true;                  // active level from the polarity (else the level itself)
        bool polling_callback = true;          // the word listener keeps its callback for the poll
        const char* no_pin_warning = "";       // word listener without a pin
        bool restart_only_when_running = false;  // set_update_time leaves a stopped poll stopped
        bool interval_type_error = false;      // start_update: TypeError (else invalid_argument)
    };
    struct Config {
        std::optional<int> digital_pin;
        std::optional<bool> digital_active_low;
        int pull_up_down = gpio::PUD_UP;
        std::optional<int> channel;
        QVariant threshold;
        double gain = 1;
        int i2c_address = 0x48;
        std::optional<bool> analog_enabled;
    };
    static Config config(const ThresholdProbeOptions& o);

    // Sets up the pin (input with the pull) and the converter channel. Any failure there gives
    // back what was taken (the channel claim, the pin) and becomes std::runtime_error with the
    // profile's text before the error's own. An invalid threshold fails first, unwrapped.
    ThresholdSensor(const Profile& profile, const Config& c, QObject* parent);

    // The word listener. Keeps the callback for the poll (where the class does); then, with a
    // pin, files it for edges under "rising", "falling" or, for any other word, both edges,
    // and registers the pin's one edge detection anew: the earlier one removed, then the edges
    // that this call's word and every filed listener wait for, with this call's bounce time.
    // Each edge runs every listener filed for it, in filing order. A refused registration
    // leaves no detection, silently.
    void add_event_listener(const QString& edge = QStringLiteral("both"), int bounce_time = 200,
                            ProbeCallback callback = {});

    // Decides the polarity once: the constructor's setting, or, without one, the level at
    // which the pin rests during 0.3 s of samples every 2 ms (high at least half the time:
    // active-low). A failing read leaves it undecided for the next read to try again.
    void _resolve_polarity() const { (void)resolved_polarity(); }

    // The class's detection rule: the digital reading with a pin; else the voltage at or
    // above the threshold.
    bool detected() const;

    bool analog_side() const { return _analog_enabled && _adc; }
    int pull_up_down() const { return _pull_up_down; }
    void set_event_registered(bool on) { _event_registered = on; }
    // The pin's listener lists and their dispatch (configured when the sensor has a pin).
    DigitalInputDispatcher& edge_dispatcher() const { return *_edges; }

    // The class's own signals.
    virtual void emit_updated() = 0;
    virtual void emit_digital_changed() = 0;
    virtual void emit_analog_changed() = 0;

    // Inside a catch: prefix followed by the text of the error being handled.
    static QString error_line(const char* prefix);

private:
    static int checked_interval(qint64 ms);
    void listen(int gpio_edge, int bounce_time, EdgeCallback on_edge, ProbeCallback for_polls);
    // Automatic search (address 0x48 and no channel given), falling back to channel 0 of
    // 0x48, which is then shared when every channel is claimed; else the fixed channel.
    void acquire_channel(const Config& c);
    bool resolved_polarity() const;

    const Profile& _profile;
    const std::optional<int> _digital_pin;
    bool _claimed = false;
    // -1 undecided, 1 active-low, 0 active-high; decided under _polarity_mutex.
    mutable std::atomic<int> _polarity{-1};
    mutable std::mutex _polarity_mutex;
    std::optional<bool> _digital_setting;
    int _pull_up_down = gpio::PUD_UP;
    int _addr = 0x48;
    int _ch = 0;
    bool _event_registered = false;
    std::shared_ptr<ADS1115Wrapper> _adc;
    std::recursive_mutex* _lock = nullptr;
    std::optional<int> _last_digital;
    std::optional<double> _last_analog;
    // Guards the threshold and the polling callback, which edge callbacks may use.
    mutable std::mutex _state_mutex;
    std::optional<double> _threshold;
    ProbeCallback _polling_callback;
    int _update_interval = 200;
    QTimer _update_timer;
    bool _analog_enabled = false;
    // Its registration outlives the sensor when removing it fails; the dispatcher then cuts it
    // off and waits for an edge in flight when it is destroyed.
    const std::unique_ptr<DigitalInputDispatcher> _edges;
};

} // namespace tavix::hardware
