#pragma once
// StickInput: a KY-023 two-axis analog joystick with push button. Each axis gives 0 V to vdd
// on one single-ended input of an ADS1115 that the I2C bus broker hands out (its reader, the
// address's lock and one claim per channel); the button is a contact on a GPIO pin.
//
// Positions: each axis is normalised against its calibration (minimum, centre, maximum, in
// volts) to -1.0..1.0, and is exactly 0.0 within the dead zone around the centre; X is
// positive to the right, Y positive upwards (a Y voltage below its centre). get_direction()
// coarsens a reading to "Center", "Up", "Down", "Left" or "Right". The poll timer emits
// moved(x, y) on every tick and directionChanged(text) when the direction changes.
//
// Threads: the poll timer belongs to the thread that built the joystick (the GUI thread) and
// its signals are emitted there. The readers may be called from any thread: each conversion
// holds the broker's lock of the converter address, shared with every user of that
// converter, and never both conversions of one reading. The six calibration values are read
// and replaced together, under a mutex of their own. calibrate() blocks its caller for the
// whole run, also the GUI thread, unless SIGINT ends it. A callback given to add_button_callback runs on the GPIO
// event thread and must not touch widgets.
//
// Lifetime: cleanup() stops the poll, removes the button's edge detection, releases the
// button pin and gives the channel claims back; the registry calls it at shutdown. Destroying
// the joystick gives nothing back. The converter reader and the lock stay the broker's.
#include "tavix/hardware/i2c_sensor_lib/bus_broker.h"
#include "tavix/shared/hardware_component.h"

#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tavix::hardware {

// Raised by the constructor and the calibration operations.
class JoystickError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The named joystick directions, offered to callers; get_direction() gives its own texts
// ("Center", "Up"...) and never these.
enum class JoystickDirection { CENTER, UP, DOWN, LEFT, RIGHT, UP_LEFT, UP_RIGHT, DOWN_LEFT, DOWN_RIGHT, ERROR };
inline constexpr std::array<JoystickDirection, 10> JOYSTICK_DIRECTIONS{
    JoystickDirection::CENTER,    JoystickDirection::UP,         JoystickDirection::DOWN,
    JoystickDirection::LEFT,      JoystickDirection::RIGHT,      JoystickDirection::UP_LEFT,
    JoystickDirection::UP_RIGHT,  JoystickDirection::DOWN_LEFT,  JoystickDirection::DOWN_RIGHT,
    JoystickDirection::ERROR};
// "CENTER", "UP" ... "UP-LEFT" (a hyphen where the name has an underscore) ... "ERROR".
QString joystick_direction_value(JoystickDirection direction);

// One reading: two voltages or two positions, and whether the button is pressed.
struct StickReading {
    double x = 0;
    double y = 0;
    bool pressed = false;
};

// The six calibration values in volts, in their canonical order.
struct StickCalibration {
    double x_min = 0.0;
    double x_center = 1.65;
    double x_max = 3.3;
    double y_min = 0.0;
    double y_center = 1.65;
    double y_max = 3.3;

    static constexpr std::array<const char*, 6> KEYS{"x_min", "x_center", "x_max", "y_min", "y_center", "y_max"};
    // The values by KEYS (for saving; load_calibration takes it back).
    QVariantMap to_map() const;
    bool operator==(const StickCalibration&) const = default;
};

// Constructor arguments with their defaults. Whole-number arguments take any number and are
// truncated toward zero; another kind is tavix::TypeError naming the argument.
struct StickInputOptions {
    QVariant i2c_address = 0x48;
    QVariant x_channel = 0;
    QVariant y_channel = 1;
    QVariant button_pin = 17;  // BCM number; no value (QVariant()): no button
    double deadzone = 0.05;    // volts around the centre
    double vdd = 3.3;          // supply of the joystick, volts
    bool auto_calibrate = true;
    // "up" (pressed reads low), "down", anything else or no value: no pull (pressed reads high).
    std::optional<QString> pull_up_down = QStringLiteral("up");
    double gain = 1.0;  // ADS1115 gain handed to the broker
};

class StickInput : public HardwareComponent, public Cleanable {
    Q_OBJECT
public:
    using Options = StickInputOptions;

    // Whether the GPIO library could be used (warnings off, BCM numbering unless a mode is in
    // force), decided once per process by the first joystick; when it cannot, one line says
    // so and no joystick ever uses its button.
    static bool GPIO_AVAILABLE();

    // In this order: the gain (the broker's std::invalid_argument), the converter's presence
    // (the broker's std::invalid_argument or std::runtime_error), the channels
    // (JoystickError "X and Y channels must be different", "Invalid channel 4; must be
    // 0..3"), the converter reader (JoystickError "Failed to get ADS wrapper: <error>"), the
    // two claims, the button pin (a refused set-up is printed, "GPIO setup failed for pin 17:
    // <error>", and leaves the button unusable), then the quick calibration. A failure after
    // the claims gives back the claims and the button pin before it passes on.
    explicit StickInput(const Options& options = {});
    ~StickInput() override;
    StickInput(const StickInput&) = delete;
    StickInput& operator=(const StickInput&) = delete;

    // ---- Configuration (fixed at construction)

    int addr() const { return _addr; }
    int x_channel_num() const { return _x_channel_num; }
    int y_channel_num() const { return _y_channel_num; }
    std::optional<int> button_pin() const { return _button_pin; }
    double deadzone_v() const { return _deadzone_v; }
    double vdd() const { return _vdd; }
    const std::shared_ptr<ADS1115Wrapper>& adc() const { return _adc; }
    std::recursive_mutex& lock() const { return *_lock; }

    // ---- Button

    // The button's state now; false without a usable button (no pin, no GPIO library, a
    // refused set-up). A failing read passes on.
    bool is_button_pressed() const;
    // Registers edge detection on the button pin (edge RISING, FALLING or BOTH, bounce in
    // ms): callback(channel) runs on the GPIO event thread, its errors printed ("Error in
    // button callback StickInput: <error>"). std::runtime_error without a usable button; the
    // GPIO library's errors pass on.
    void add_button_callback(int edge, int bounce_ms, EdgeCallback callback);
    // Removes that edge detection when one is registered; the GPIO library's error passes on.
    void remove_button_callbacks();

    // ---- Clean-up

    // Stops the poll (from another thread: a tick reading at that moment is waited for, and
    // no later tick reads until start_update), removes the button's edge detection, releases
    // the button pin (an error there is ignored), then gives back each claim still held. Any
    // other error ends it there and passes on. The readers keep working afterwards.
    void cleanup() override;
    // Runs body with the joystick, then cleanup(), also when body throws (body's error passes
    // on, unless cleanup() fails too, whose error then does).
    void scoped(const std::function<void(StickInput&)>& body);

    // ---- Readings (any thread; every failure passes on)

    // One conversion each, in volts, under the address's lock.
    double read_raw_x_voltage() const;
    double read_raw_y_voltage() const;
    // X volts, Y volts, button.
    StickReading read_raw_values() const;
    // One axis: 0.0 when |raw - c| < deadzone_v; else (raw - c) over the span of its half
    // (hi - c above the centre, c - lo below, at least 1e-6 V), limited to -1.0..1.0.
    double _norm_axis(double raw, double c, double lo, double hi) const;
    double read_x_position() const;
    // The normalised Y value negated: up is positive.
    double read_y_position() const;
    StickReading read_position() const;
    // From a fresh reading: "Center" when both |x| and |y| are below threshold, else the
    // larger axis ("Up"/"Down" on a tie), by its sign.
    QString get_direction(double threshold = 0.3) const;

    // ---- Polling (the thread that built the joystick)

    // Starts (or restarts) the poll timer with interval_ms, truncated to whole ms; an interval
    // that is not within 0..INT_MAX ms is std::invalid_argument.
    void start_update(double interval_ms = 50);
    void stop_update();
    // Sets the timer's interval only: a running timer goes on at it, a stopped one stays
    // stopped.
    void set_update_time(double ms);
    // One tick: emits moved(x, y), then directionChanged(direction) when the direction (from a
    // second reading) differs from the last one. While the program's handlers are held it
    // emits neither, and the last direction still follows. An error ends the tick with the
    // line "Polling error: <error>".
    void _poll();

    // ---- Calibration

    // Sets both centres to the means of 10 readings back to back.
    void _quick_calibration();
    // Samples for `duration` whole seconds (truncated), every 0.1 s on the monotonic clock,
    // while the user sweeps the stick and lets it rest near the end: the extremes from the
    // whole run, the centres from the mean of its last quarter (at least 5 samples, or all).
    // Any failure is JoystickError "Calibration failed: <error>" and changes nothing. SIGINT
    // ends the run within 10 ms: the calibration in force stays and is returned.
    StickCalibration calibrate(double duration = 10);
    // Takes the six values by name (numbers, or text holding a decimal number; other keys
    // ignored). JoystickError "Missing calibration keys. Required: ['x_min', ...]" or
    // "Invalid calibration data: <error>"; either way the calibration stays as it was.
    void load_calibration(const QVariantMap& data);
    void set_calibration(const QVariantMap& data) { load_calibration(data); }
    StickCalibration get_calibration() const;

    // ---- State, for inspection

    bool claimed_x() const { return _claimed_x; }
    bool claimed_y() const { return _claimed_y; }
    bool event_registered() const { return _event_registered; }
    bool button_gpio_ready() const { return _button_gpio_ready; }
    bool button_active_low() const { return _button_active_low; }
    // The direction the poll saw last (reported unless the handlers were held); "center"
    // before the first tick.
    QString last_direction() const { return _last_direction; }
    const QTimer& update_timer() const { return _timer; }

Q_SIGNALS:
    void moved(double x, double y);
    void directionChanged(const QString& direction);

private:
    // Gives back what the constructor took before its error passes on.
    void release_claims_and_pin() noexcept;

    const bool _gpio_available;
    int _addr = 0x48;
    int _x_channel_num = 0;
    int _y_channel_num = 1;
    std::optional<int> _button_pin;
    double _deadzone_v = 0.05;
    double _vdd = 3.3;
    std::shared_ptr<ADS1115Wrapper> _adc;
    std::recursive_mutex* _lock = nullptr;
    bool _claimed_x = false;
    bool _claimed_y = false;
    bool _event_registered = false;
    QString _last_direction = QStringLiteral("center");
    bool _button_gpio_ready = false;
    bool _button_active_low = true;
    mutable std::mutex _calibration_mutex;
    StickCalibration _calibration;
    // A tick reads under this lock, so that cleanup() from another thread can wait for it.
    std::mutex _poll_mutex;
    bool _poll_closed = false;  // by cleanup(), until start_update
    QTimer _timer;
};

} // namespace tavix::hardware
