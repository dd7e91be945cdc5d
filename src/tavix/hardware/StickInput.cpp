#include "tavix/hardware/StickInput.h"

#include "tavix/hardware/stick_input_p.h"
#include "tavix/platform/clock.h"
#include "tavix/platform/gpio.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/print.h"
#include "tavix/shared/values.h"

#include <QMetaObject>
#include <QThread>
#include <QVariantList>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace tavix::hardware {

namespace detail {

StickGpioState& stick_gpio_state() {
    static StickGpioState* s = new StickGpioState;  // for the whole process
    return *s;
}

} // namespace detail

namespace {

using platform::Clock;

QString error_qtext() { return QString::fromStdString(error_text(std::current_exception())); }

// A whole-number argument: any number, truncated toward zero.
int whole_param(const QVariant& v, const char* name) {
    if (!is_number(v) && !is_bool(v))
        throw TypeError(std::string(name) + " must be a number, not " + kind_name(v).toStdString());
    const qint64 n = to_whole_number(v);
    if (n < INT_MIN || n > INT_MAX) throw std::invalid_argument(std::string(name) + " out of range: " + std::to_string(n));
    return static_cast<int>(n);
}

// A timer interval in whole ms.
int interval_ms(double ms) {
    const qint64 n = to_whole_number(QVariant(ms));
    if (n < 0 || n > INT_MAX)
        throw std::invalid_argument("Interval must be 0 to 2147483647 ms, got " + std::to_string(n));
    return static_cast<int>(n);
}

// A calibration value: a number as it is, text holding a decimal number parsed.
double calibration_value(const QVariant& v, const char* key) {
    if (is_number(v) || is_bool(v)) return v.toDouble();
    if (is_text(v))
        if (const auto parsed = parse_float(v.toString())) return *parsed;
    throw std::invalid_argument(std::string(key) + ": " + repr(v).toStdString() + " is not a number");
}

double mean(std::vector<double>::const_iterator first, std::vector<double>::const_iterator last) {
    double sum = 0;
    for (auto it = first; it != last; ++it) sum += *it;
    return sum / static_cast<double>(last - first);
}

QVariantList key_list() {
    QVariantList keys;
    for (const char* key : StickCalibration::KEYS) keys << QString::fromLatin1(key);
    return keys;
}

} // namespace

QString joystick_direction_value(JoystickDirection direction) {
    switch (direction) {
    case JoystickDirection::CENTER: return QStringLiteral("CENTER");
    case JoystickDirection::UP: return QStringLiteral("UP");
    case JoystickDirection::DOWN: return QStringLiteral("DOWN");
    case JoystickDirection::LEFT: return QStringLiteral("LEFT");
    case JoystickDirection::RIGHT: return QStringLiteral("RIGHT");
    case JoystickDirection::UP_LEFT: return QStringLiteral("UP-LEFT");
    case JoystickDirection::UP_RIGHT: return QStringLiteral("UP-RIGHT");
    case JoystickDirection::DOWN_LEFT: return QStringLiteral("DOWN-LEFT");
    case JoystickDirection::DOWN_RIGHT: return QStringLiteral("DOWN-RIGHT");
    case JoystickDirection::ERROR: return QStringLiteral("ERROR");
    }
    return {};
}

QVariantMap StickCalibration::to_map() const {
    const std::array<double, 6> values{x_min, x_center, x_max, y_min, y_center, y_max};
    QVariantMap map;
    for (std::size_t i = 0; i < KEYS.size(); ++i) map.insert(QString::fromLatin1(KEYS[i]), values[i]);
    return map;
}

// ---- construction and clean-up ------------------------------------------------------------

bool StickInput::GPIO_AVAILABLE() {
    auto& s = detail::stick_gpio_state();
    std::lock_guard lock(s.mutex);
    if (!s.available) {
        try {
            gpio::setwarnings(false);
            if (!gpio::getmode()) gpio::setmode(gpio::BCM);
            s.available = true;
        } catch (...) {
            s.available = false;
            print_line(QStringLiteral("GPIO library not available - joystick button functionality disabled"));
        }
    }
    return *s.available;
}

StickInput::StickInput(const Options& o) : HardwareComponent(nullptr), _gpio_available(GPIO_AVAILABLE()) {
    const int address = whole_param(o.i2c_address, "i2c_address");
    const int x_channel = whole_param(o.x_channel, "x_channel");
    const int y_channel = whole_param(o.y_channel, "y_channel");
    const std::optional<int> button =
        is_none(o.button_pin) ? std::nullopt : std::optional<int>(whole_param(o.button_pin, "button_pin"));

    // A QVariant so that the message shows the gain as the real it is (3.0).
    BusBroker::validate_ads_gain(QVariant(o.gain));
    _addr = BusBroker::ensure_ads_present(address);
    _x_channel_num = x_channel;
    _y_channel_num = y_channel;
    if (_x_channel_num == _y_channel_num) throw JoystickError("X and Y channels must be different");
    for (int ch : {_x_channel_num, _y_channel_num})
        if (ch < 0 || ch > 3) throw JoystickError("Invalid channel " + std::to_string(ch) + "; must be 0..3");

    _button_pin = button;
    _deadzone_v = o.deadzone;
    _vdd = o.vdd;
    _calibration = {0.0, _vdd / 2, _vdd, 0.0, _vdd / 2, _vdd};
    _button_active_low = o.pull_up_down == QStringLiteral("up");
    connect(&_timer, &QTimer::timeout, this, &StickInput::_poll);

    try {
        auto [reader, lock] = BusBroker::get_adc_reader(_addr, o.gain);
        _adc = std::move(reader);
        _lock = lock;
    } catch (...) {
        throw JoystickError("Failed to get ADS wrapper: " + error_text(std::current_exception()));
    }

    auto in_use = [this](int ch) {
        char text[48];
        std::snprintf(text, sizeof text, "Addr 0x%02X ch%d already in use", static_cast<unsigned>(_addr), ch);
        return JoystickError(text);
    };
    try {
        if (!BusBroker::claim_ads_channel(_addr, _x_channel_num)) throw in_use(_x_channel_num);
        _claimed_x = true;
        if (!BusBroker::claim_ads_channel(_addr, _y_channel_num)) throw in_use(_y_channel_num);
        _claimed_y = true;
    } catch (...) {
        release_claims_and_pin();
        throw;
    }

    if (_gpio_available && _button_pin) {
        const int pull = o.pull_up_down == QStringLiteral("up")     ? gpio::PUD_UP
                         : o.pull_up_down == QStringLiteral("down") ? gpio::PUD_DOWN
                                                                    : gpio::PUD_OFF;
        try {
            gpio::setup(*_button_pin, gpio::IN, {.pull_up_down = pull});
            _button_gpio_ready = true;
        } catch (...) {
            print_line(QStringLiteral("GPIO setup failed for pin ") + text_form(qint64(*_button_pin)) +
                       QStringLiteral(": ") + error_qtext());
        }
    }

    if (o.auto_calibrate) {
        try {
            _quick_calibration();
        } catch (...) {
            release_claims_and_pin();
            throw;
        }
    }
}

StickInput::~StickInput() = default;

void StickInput::release_claims_and_pin() noexcept {
    if (_button_gpio_ready) {
        try {
            gpio::cleanup(*_button_pin);
        } catch (...) {
            // The construction's error is the one to report.
        }
        _button_gpio_ready = false;
    }
    for (auto [claimed, ch] : {std::pair{&_claimed_x, _x_channel_num}, {&_claimed_y, _y_channel_num}}) {
        if (!*claimed) continue;
        try {
            BusBroker::release_ads_channel(_addr, ch);
        } catch (...) {
            // As above.
        }
        *claimed = false;
    }
}

bool StickInput::is_button_pressed() const {
    if (!_gpio_available || !_button_pin || !_button_gpio_ready) return false;
    return gpio::input(*_button_pin) == (_button_active_low ? gpio::LOW : gpio::HIGH);
}

void StickInput::add_button_callback(int edge, int bounce_ms, EdgeCallback callback) {
    if (!_gpio_available || !_button_pin || !_button_gpio_ready)
        throw std::runtime_error("StickInput has no usable button pin");
    // The callback holds nothing of the joystick, so an edge after its end reaches nothing.
    gpio::add_event_detect(
        *_button_pin, edge,
        [callback = std::move(callback)](int channel) {
            try {
                if (callback && !handlers_held()) callback(channel);
            } catch (...) {
                print_line(QStringLiteral("Error in button callback StickInput: ") + error_qtext());
            }
        },
        bounce_ms);
    _event_registered = true;
}

void StickInput::remove_button_callbacks() {
    if (!_event_registered || !_gpio_available || !_button_pin) return;
    gpio::remove_event_detect(*_button_pin);
    _event_registered = false;
}

void StickInput::cleanup() {
    {
        // Waits for a tick's reading in flight on the timer's thread; later ticks read nothing.
        std::lock_guard lock(_poll_mutex);
        _poll_closed = true;
    }
    if (QThread::currentThread() == _timer.thread())
        _timer.stop();
    else
        QMetaObject::invokeMethod(&_timer, &QTimer::stop, Qt::QueuedConnection);
    remove_button_callbacks();
    if (_gpio_available && _button_pin) {
        try {
            gpio::cleanup(*_button_pin);
        } catch (...) {
            // Releasing the pin may fail silently.
        }
    }
    if (_claimed_x) {
        BusBroker::release_ads_channel(_addr, _x_channel_num);
        _claimed_x = false;
    }
    if (_claimed_y) {
        BusBroker::release_ads_channel(_addr, _y_channel_num);
        _claimed_y = false;
    }
}

void StickInput::scoped(const std::function<void(StickInput&)>& body) {
    try {
        body(*this);
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

// ---- readings -----------------------------------------------------------------------------

double StickInput::read_raw_x_voltage() const {
    std::lock_guard lock(*_lock);
    return _adc->read_adc(_x_channel_num);
}

double StickInput::read_raw_y_voltage() const {
    std::lock_guard lock(*_lock);
    return _adc->read_adc(_y_channel_num);
}

StickReading StickInput::read_raw_values() const {
    const double x = read_raw_x_voltage();
    const double y = read_raw_y_voltage();
    return {x, y, is_button_pressed()};
}

double StickInput::_norm_axis(double raw, double c, double lo, double hi) const {
    if (std::fabs(raw - c) < _deadzone_v) return 0.0;
    double span = raw >= c ? hi - c : c - lo;
    if (!(span > 1e-6)) span = 1e-6;
    const double value = (raw - c) / span;
    if (value >= 1.0) return 1.0;
    if (value <= -1.0) return -1.0;
    return value;
}

double StickInput::read_x_position() const {
    const double raw = read_raw_x_voltage();
    const StickCalibration c = get_calibration();
    return _norm_axis(raw, c.x_center, c.x_min, c.x_max);
}

double StickInput::read_y_position() const {
    const double raw = read_raw_y_voltage();
    const StickCalibration c = get_calibration();
    return -_norm_axis(raw, c.y_center, c.y_min, c.y_max);
}

StickReading StickInput::read_position() const {
    const double x = read_x_position();
    const double y = read_y_position();
    return {x, y, is_button_pressed()};
}

QString StickInput::get_direction(double threshold) const {
    const StickReading p = read_position();
    const double ax = std::fabs(p.x);
    const double ay = std::fabs(p.y);
    if (ax < threshold && ay < threshold) return QStringLiteral("Center");
    if (ay >= ax) return p.y > 0 ? QStringLiteral("Up") : QStringLiteral("Down");
    return p.x > 0 ? QStringLiteral("Right") : QStringLiteral("Left");
}

// ---- polling ------------------------------------------------------------------------------

void StickInput::start_update(double interval) {
    const int ms = interval_ms(interval);
    {
        std::lock_guard lock(_poll_mutex);
        _poll_closed = false;
    }
    _timer.start(ms);
}

void StickInput::stop_update() { _timer.stop(); }

void StickInput::set_update_time(double ms) { _timer.setInterval(interval_ms(ms)); }

void StickInput::_poll() {
    // Each reading under the poll lock, the emissions outside it: a receiver may clean up.
    const auto polled = [this](auto read) -> std::optional<decltype(read())> {
        std::lock_guard lock(_poll_mutex);
        if (_poll_closed) return std::nullopt;
        return read();
    };
    try {
        const std::optional<StickReading> p = polled([this] { return read_position(); });
        if (!p) return;
        // While the program's handlers are held the tick reports nothing, but the last
        // direction follows the stick all the same.
        if (!handlers_held()) Q_EMIT moved(p->x, p->y);
        const std::optional<QString> direction = polled([this] { return get_direction(); });
        if (!direction) return;
        if (*direction != _last_direction) {
            _last_direction = *direction;
            if (!handlers_held()) Q_EMIT directionChanged(*direction);
        }
    } catch (...) {
        print_line(QStringLiteral("Polling error: ") + error_qtext());
    }
}

// ---- calibration --------------------------------------------------------------------------

void StickInput::_quick_calibration() {
    constexpr int kReadings = 10;
    std::vector<double> xs;
    std::vector<double> ys;
    for (int i = 0; i < kReadings; ++i) {
        const StickReading r = read_raw_values();
        xs.push_back(r.x);
        ys.push_back(r.y);
    }
    std::lock_guard lock(_calibration_mutex);
    _calibration.x_center = mean(xs.begin(), xs.end());
    _calibration.y_center = mean(ys.begin(), ys.end());
}

StickCalibration StickInput::calibrate(double duration) {
    // Whole seconds; beyond a century the run is endless anyway.
    const qint64 seconds = std::min<qint64>(to_whole_number(QVariant(duration)), 100LL * 365 * 24 * 3600);
    StickCalibration result;
    try {
        std::vector<double> xs;
        std::vector<double> ys;
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            // SIGINT: the application is ending; a half-swept run would store wrong limits.
            if (interrupt_requested()) return get_calibration();
            const StickReading r = read_raw_values();
            xs.push_back(r.x);
            ys.push_back(r.y);
            Clock::sleep_unless_interrupted(std::chrono::milliseconds(100));
        }
        if (xs.empty() || ys.empty()) throw std::runtime_error("No calibration data collected");
        const auto [x_lo, x_hi] = std::minmax_element(xs.begin(), xs.end());
        const auto [y_lo, y_hi] = std::minmax_element(ys.begin(), ys.end());
        // The centres: the stick's rest at the end of the run.
        const std::size_t window = std::max<std::size_t>(xs.size() / 4, 5);
        const std::size_t taken = std::min(window, xs.size());
        result = {*x_lo, mean(xs.end() - static_cast<std::ptrdiff_t>(taken), xs.end()), *x_hi,
                  *y_lo, mean(ys.end() - static_cast<std::ptrdiff_t>(taken), ys.end()), *y_hi};
    } catch (...) {
        throw JoystickError("Calibration failed: " + error_text(std::current_exception()));
    }
    std::lock_guard lock(_calibration_mutex);
    _calibration = result;
    return result;
}

void StickInput::load_calibration(const QVariantMap& data) {
    for (const char* key : StickCalibration::KEYS) {
        if (!data.contains(QString::fromLatin1(key)))
            throw JoystickError("Missing calibration keys. Required: " + list_text(key_list()).toStdString());
    }
    // Every value converted before any is stored: a failed load changes nothing.
    std::array<double, 6> values{};
    try {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = calibration_value(data.value(QString::fromLatin1(StickCalibration::KEYS[i])),
                                          StickCalibration::KEYS[i]);
    } catch (...) {
        throw JoystickError("Invalid calibration data: " + error_text(std::current_exception()));
    }
    std::lock_guard lock(_calibration_mutex);
    _calibration = {values[0], values[1], values[2], values[3], values[4], values[5]};
}

StickCalibration StickInput::get_calibration() const {
    std::lock_guard lock(_calibration_mutex);
    return _calibration;
}

} // namespace tavix::hardware
