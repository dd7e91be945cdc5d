#include "tavix/hardware/BeepDriver.h"

#include "tavix/platform/clock.h"
#include "tavix/platform/gpio_released_p.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/values.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tavix::hardware {

using platform::Clock;
using namespace std::chrono_literals;

const AlertTable BeepDriver::DEFAULT_ALERTS = {
    {QStringLiteral("success"), {{1047, 0.08, 0.04}, {1319, 0.1, 0}}},
    {QStringLiteral("warning"), {{800, 0.2, 0.1}, {800, 0.2, 0}}},
    {QStringLiteral("error"), {{300, 0.25, 0.1}, {300, 0.25, 0.1}, {300, 0.3, 0}}},
    {QStringLiteral("countdown"), {{1200, 0.07, 0.03}, {1000, 0.07, 0.03}, {800, 0.07, 0.03}, {600, 0.09, 0}}},
    {QStringLiteral("notify"), {{1500, 0.1, 0}}},
};

namespace {

constexpr Clock::duration kPollStep = 10ms;
// Longer waits are cut to this (some 30 years) so that the duration cannot overflow.
constexpr double kLongestWaitSec = 1e9;
constexpr double kDefaultOnTimeSec = 0.1;
const QString kSingle = QStringLiteral("single");

// A missing GPIO library stops construction before anything else, as a module that cannot
// load would; then the type is checked, before any GPIO call.
QString checked_type(const QVariant& buzzer_type) {
    if (!gpio::available())
        throw std::runtime_error("BeepDriver needs the GPIO library: run it on a Raspberry Pi with the GPIO "
                                 "library installed");
    const QString type = is_none(buzzer_type) ? QString() : text_form(buzzer_type).trimmed().toUpper();
    if (type != QLatin1String(BeepDriver::ACTIVE) && type != QLatin1String(BeepDriver::PASSIVE))
        throw std::invalid_argument("buzzer_type must be 'ACTIVE' or 'PASSIVE'");
    return type;
}

AlertTable merged_alerts(const AlertTable& extra) {
    AlertTable table = BeepDriver::DEFAULT_ALERTS;
    for (const Alert& alert : extra) {
        auto it = std::find_if(table.begin(), table.end(), [&](const Alert& a) { return a.name == alert.name; });
        if (it != table.end())
            it->pattern = alert.pattern;
        else
            table.push_back(alert);
    }
    return table;
}

// Rounded to the nanosecond, so that 0.07 s is exactly 70 ms on the clock.
Clock::duration to_duration(double seconds) {
    return Clock::duration(std::llround(std::min(seconds, kLongestWaitSec) * 1e9));
}

} // namespace

BeepDriver::BeepDriver(int pin_, const QVariant& buzzer_type, Options options)
    : pin(pin_),
      type(checked_type(buzzer_type)),
      active_high(options.active_high),
      _default_pwm_freq(to_whole_number(options.default_pwm_freq)),
      _default_tone_hz(_default_pwm_freq.load()),
      _default_duration(options.default_duration),
      _alerts(merged_alerts(options.alerts)) {
    gpio::setwarnings(false);
    if (!gpio::getmode()) gpio::setmode(gpio::BCM);
    gpio::setup(pin, gpio::OUT, {.initial = active_high ? gpio::LOW : gpio::HIGH});
    // A pin whose channel cannot be made may carry another component's channel: it is left
    // as it is.
    if (is_passive()) _pwm = std::make_unique<gpio::PWM>(pin, static_cast<double>(_default_pwm_freq.load()));
}

// A playback's stay in the buzzer: the calling thread is listed from entry to exit, so that
// cleanup and the destructor can wait until it has left.
class BeepDriver::Playback {
public:
    // Thrown from an emission whose receiver deleted the buzzer, to leave the playback
    // without touching it again.
    struct Destroyed {};

    Playback(BeepDriver& buzzer, const char* operation) : _buzzer(buzzer) {
        std::lock_guard lock(_buzzer._players_mutex);
        if (_buzzer._ending.load()) {
            throw std::runtime_error(std::string("BeepDriver.") + operation +
                                     ": the buzzer was cleaned up and its pin released");
        }
        _buzzer._players.push_back(this);
        // Under the lock: a stop that cleanup requests is never cleared by a playback that
        // starts meanwhile.
        _buzzer._stop_flag.store(false);
    }
    ~Playback() {
        if (destroyed) return;
        std::lock_guard lock(_buzzer._players_mutex);
        auto& players = _buzzer._players;
        players.erase(std::find(players.begin(), players.end(), this));
        // Notified under the lock: once it is released, the buzzer may be gone.
        _buzzer._players_left.notify_all();
    }
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    const std::thread::id thread = std::this_thread::get_id();
    // Set by the destructor of the buzzer on this playback's own thread (from a receiver);
    // only that thread reads and writes it.
    bool destroyed = false;

private:
    BeepDriver& _buzzer;
};

BeepDriver::~BeepDriver() {
    end_playbacks();
    // What is left are this thread's own playbacks, under a buzz_finished receiver that is
    // deleting the buzzer: they leave from that emission without touching it.
    std::lock_guard lock(_players_mutex);
    for (Playback* playback : _players) playback->destroyed = true;
}

void BeepDriver::end_playbacks() {
    std::unique_lock lock(_players_mutex);
    _ending.store(true);
    // A playback of this very thread (cleanup from a buzz_finished receiver) cannot be waited
    // for: it sees the end once control returns to it.
    const std::thread::id self = std::this_thread::get_id();
    _players_left.wait(lock, [&] {
        return std::all_of(_players.begin(), _players.end(), [&](const Playback* p) { return p->thread == self; });
    });
}

void BeepDriver::play(const char* operation, const std::function<void(Playback&)>& body) {
    Playback playback(*this, operation);
    try {
        body(playback);
    } catch (const Playback::Destroyed&) {
        // The buzzer is gone: nothing of it may be touched any more.
        return;
    } catch (...) {
        // A receiver that deleted the buzzer and then raised: its error, untouched.
        if (playback.destroyed) throw;
        // The buzzer is ending, or the board's clean-up took its pin away under the playback:
        // that ends the playback, it is no error of its caller.
        if (_ending.load() || gpio::detail::released_by_cleanup(pin)) return;
        throw;
    }
}

bool BeepDriver::stopping() const { return _stop_flag.load() || _ending.load() || interrupt_requested(); }

bool BeepDriver::is_passive() const { return type == QLatin1String(PASSIVE); }

void BeepDriver::require_pin(const char* operation) const {
    if (_cleaned.load())
        throw std::runtime_error(std::string("BeepDriver.") + operation +
                                 ": the buzzer was cleaned up and its pin released");
}

// ---- Output primitives

void BeepDriver::_digital_on() { gpio::output(pin, active_high ? gpio::HIGH : gpio::LOW); }

void BeepDriver::_digital_off() { gpio::output(pin, active_high ? gpio::LOW : gpio::HIGH); }

void BeepDriver::_tone_on(std::optional<double> freq) {
    if (!_pwm) return;
    if (!_pwm_started.load()) {
        // Started once; from then on silence is 0 % duty, never a stopped channel.
        _pwm->start(0.0);
        _pwm_started.store(true);
    }
    const double hz = freq && std::isfinite(*freq) ? std::trunc(*freq)
                                                   : static_cast<double>(_default_tone_hz.load());
    _pwm->ChangeFrequency(std::max(1.0, hz));
    _pwm->ChangeDutyCycle(50.0);
}

void BeepDriver::_tone_off() {
    if (_pwm && _pwm_started.load()) _pwm->ChangeDutyCycle(0.0);
}

void BeepDriver::sound_off() {
    // A cleanup on this thread, from a buzz_finished receiver, has silenced and released it.
    if (_released.load()) return;
    if (is_passive())
        _tone_off();
    else
        _digital_off();
}

void BeepDriver::_blocking_wait(double seconds) {
    if (!(seconds > 0)) return;
    const Clock::time_point end = Clock::now() + to_duration(seconds);
    while (Clock::now() < end) {
        if (stopping()) return;
        Clock::sleep_for(kPollStep);
    }
}

// ---- Drive

void BeepDriver::on() {
    if (is_passive()) throw std::runtime_error("on() is only for ACTIVE buzzers");
    require_pin("on");
    _digital_on();
}

void BeepDriver::off() {
    if (is_passive()) throw std::runtime_error("off() is only for ACTIVE buzzers");
    require_pin("off");
    _digital_off();
}

double BeepDriver::duration_or_default(std::optional<double> duration) const {
    if (!duration || *duration <= 0) return _default_duration.load();
    return *duration;
}

void BeepDriver::finished(Playback& playback, const QString& name) {
    // While the program's handlers are held (a clean-up, the end of the application) a
    // playback ends unreported, whatever ended it.
    if (_ending.load() || handlers_held()) return;
    Q_EMIT buzz_finished(name);
    if (playback.destroyed) throw Playback::Destroyed{};
}

void BeepDriver::tone(Playback& playback, std::optional<double> frequency, std::optional<double> duration) {
    const double ms = duration_or_default(duration);
    _tone_on(frequency);
    _blocking_wait(ms / 1000.0);
    sound_off();
    finished(playback, kSingle);
}

void BeepDriver::play_tone(std::optional<double> frequency, std::optional<double> duration) {
    if (!is_passive()) throw std::runtime_error("play_tone() is only for PASSIVE buzzers");
    play("play_tone", [&](Playback& playback) { tone(playback, frequency, duration); });
}

void BeepDriver::play_buzz(std::optional<double> frequency, std::optional<double> duration) {
    play("play_buzz", [&](Playback& playback) {
        if (!frequency) frequency = static_cast<double>(_default_tone_hz.load());
        if (is_passive()) {
            tone(playback, frequency, duration);
        } else {
            const double ms = duration_or_default(duration);
            _digital_on();
            _blocking_wait(ms / 1000.0);
            sound_off();
        }
        finished(playback, kSingle);
    });
}

void BeepDriver::stop_buzz() {
    _stop_flag.store(true);
    // After cleanup the pin may belong to another component by now.
    if (_cleaned.load()) return;
    try {
        if (is_passive() && _pwm)
            _pwm->ChangeDutyCycle(0.0);
        else
            _digital_off();
    } catch (...) {
        // The stop request stands; the playing thread switches the sound off as well.
    }
}

void BeepDriver::cleanup() {
    if (_cleaned.exchange(true)) return;
    // Nothing is released under a playback: it would fail on its next switch.
    end_playbacks();
    try {
        if (is_passive() && _pwm) {
            try {
                _pwm->ChangeDutyCycle(0.0);
            } catch (...) {
                // Stopping the channel may still work.
            }
        } else if (!is_passive()) {
            _digital_off();
        }
        if (_pwm && _pwm_started.load()) _pwm->stop();
    } catch (...) {
        // The pin is released below in every case.
    }
    try {
        gpio::cleanup(pin);
    } catch (...) {
    }
    _released.store(true);
}

// ---- Settings

void BeepDriver::apply_frequency(qint64 freq) {
    if (freq <= 0) throw std::invalid_argument("Frequency must be positive");
    _default_pwm_freq.store(freq);
    _default_tone_hz.store(freq);
    if (_pwm && !_cleaned.load()) _pwm->ChangeFrequency(static_cast<double>(freq));
}

void BeepDriver::set_frequency(double freq) { apply_frequency(to_whole_number(freq)); }

void BeepDriver::set_default_tone_hz(double freq) { set_frequency(freq); }

qint64 BeepDriver::get_duration() const { return static_cast<qint64>(std::trunc(_default_duration.load())); }

void BeepDriver::set_duration(double duration) {
    const qint64 ms = to_whole_number(duration);
    if (ms <= 0) throw std::invalid_argument("Duration must be positive");
    _default_duration.store(static_cast<double>(ms));
}

// ---- Alerts

const Alert* BeepDriver::find_alert(const QString& name) const {
    for (const Alert& alert : _alerts)
        if (alert.name == name) return &alert;
    return nullptr;
}

QStringList BeepDriver::get_alert_names() const {
    QStringList names;
    for (const Alert& alert : _alerts) names << alert.name;
    return names;
}

std::invalid_argument BeepDriver::invalid_alert_name(const QString& name) const {
    QVariantList names;
    for (const Alert& alert : _alerts) names << alert.name;
    return std::invalid_argument("Invalid alert name '" + name.toStdString() +
                                 "'. Must be one of: " + list_text(names).toStdString());
}

void BeepDriver::set_current_alert(const QString& alert_name) {
    if (!find_alert(alert_name)) throw invalid_alert_name(alert_name);
    std::lock_guard lock(_current_alert_mutex);
    _current_alert = alert_name;
}

QString BeepDriver::get_current_alert() const {
    std::lock_guard lock(_current_alert_mutex);
    return _current_alert;
}

void BeepDriver::set_default_from_alert(const QString& alert_name) {
    const Alert* alert = find_alert(alert_name);
    if (!alert) throw invalid_alert_name(alert_name);
    if (alert->pattern.empty())
        throw std::out_of_range("Alert '" + alert_name.toStdString() + "' has no steps");
    const std::optional<double>& hz = alert->pattern.front().frequency;
    apply_frequency(to_whole_number(hz ? QVariant(*hz) : QVariant()));
}

void BeepDriver::start_alert(const QString& name, bool loop) {
    const QString chosen = name.isEmpty() ? get_current_alert() : name;
    const AlertPattern* pattern = nullptr;
    for (const QString& candidate : {chosen, QStringLiteral("warning"), QStringLiteral("notify")}) {
        const Alert* alert = find_alert(candidate);
        if (alert && !alert->pattern.empty()) {
            pattern = &alert->pattern;
            break;
        }
    }
    if (!pattern) throw KeyError("Unknown alert: " + chosen.toStdString());
    // A stop cuts the waits of the pass in progress short; the pass still ends with its
    // emission, and no further pass follows.
    play("start_alert", [&](Playback& playback) {
        do {
            run_once(*pattern);
            finished(playback, chosen);
        } while (loop && !stopping());
    });
}

void BeepDriver::run_once(const AlertPattern& pattern) {
    const bool passive = is_passive();
    for (const AlertStep& step : pattern) {
        if (_ending.load()) return;  // cleanup or the destructor has silenced the buzzer
        if (passive)
            _tone_on(step.frequency);
        else
            _digital_on();
        _blocking_wait(!step.on_time || *step.on_time <= 0 ? kDefaultOnTimeSec : *step.on_time);
        sound_off();
        if (step.pause && *step.pause > 0) _blocking_wait(*step.pause);
    }
}

} // namespace tavix::hardware
