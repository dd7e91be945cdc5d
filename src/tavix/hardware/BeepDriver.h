#pragma once
// A buzzer on one GPIO pin. An ACTIVE buzzer sounds while its pin is at the sounding level; a
// PASSIVE one is driven by software PWM on the same pin, 50 % duty for sound and 0 % for
// silence. It plays tones, buzzes and named alert patterns, and reports the end of each
// playback through buzz_finished ("single" after a tone or buzz, the alert's name after each
// pass of an alert).
//
// Threads: a playback (play_tone, play_buzz, start_alert) runs to its end on the calling
// thread, waiting on the monotonic Clock in 10 ms steps; buzz_finished is emitted there. Any
// thread may call stop_buzz meanwhile: the wait in progress ends within one step, the sound
// goes off, and the playback still emits. Every new playback clears the stop request, and a
// looping alert ends after the pass in which a stop was seen. The application's interrupt
// (SIGINT) acts as a stop on every playback, also on those that start after it. The other
// operations belong to one thread at a time.
//
// The registry's clean-up calls cleanup(), which silences the buzzer and releases its pin,
// once: afterwards on, off and the playbacks raise std::runtime_error. cleanup() and the
// destructor first end the playbacks in progress on other threads and wait until they have
// left the buzzer; a playback ended that way returns without emitting. A playback whose pin
// the board's clean-up released under it ends the same way. A playback already emitting is
// waited for until its receivers return, so a buzz_finished receiver on the playing thread
// must not block on the thread that cleans up or deletes the buzzer (a blocking queued call
// to it, a lock it holds, a wait for it): both threads would wait for each other for good.
//
// A directly connected buzz_finished receiver may clean up or delete the buzzer on the
// playing thread. Deleted, the buzzer reaches no later receiver of that emission, and the
// playback returns from it at once without touching the buzzer again (its caller must not
// either); a destructor from a receiver still waits for the playbacks on other threads.
//
// While the program's handlers are held (tavix::handlers_held(): the registry's clean-up,
// the end of the application) no playback emits, whatever ends it: a stop, the interrupt,
// cleanup, the destructor or its own end.
#include "tavix/platform/gpio.h"
#include "tavix/shared/hardware_component.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavix::hardware {

// One beep of an alert pattern.
struct AlertStep {
    // Hz; no value, or not finite: the buzzer's default tone. Below 1 Hz: 1 Hz.
    std::optional<double> frequency{};
    // Seconds of sound; no value, zero or less: 0.1 s.
    std::optional<double> on_time{};
    // Seconds of silence after the sound; no value or zero: the next step follows at once.
    std::optional<double> pause{};
    bool operator==(const AlertStep&) const = default;
};
using AlertPattern = std::vector<AlertStep>;

struct Alert {
    QString name;
    AlertPattern pattern;
    bool operator==(const Alert&) const = default;
};
// Alerts in the order their names were first added.
using AlertTable = std::vector<Alert>;

// Named constructor parameters of BeepDriver, with their defaults:
// BeepDriver(18, "PASSIVE", {.default_pwm_freq = 2500}).
struct BeepDriverOptions {
    // true: sounds while the pin is HIGH; false: while it is LOW.
    bool active_high = true;
    // PWM frequency and default tone, Hz (truncated to a whole number).
    double default_pwm_freq = 2000;
    // Patterns added after the default ones; a name already present replaces that pattern in
    // its place.
    AlertTable alerts{};
    // Playback length when a playback names none, ms.
    double default_duration = 1000;
};

class BeepDriver : public HardwareComponent, public Cleanable {
    Q_OBJECT
public:
    using Options = BeepDriverOptions;

    static constexpr char ACTIVE[] = "ACTIVE";
    static constexpr char PASSIVE[] = "PASSIVE";
    // "success", "warning", "error", "countdown", "notify".
    static const AlertTable DEFAULT_ALERTS;

    // buzzer_type: "ACTIVE" or "PASSIVE" in any letter case, surrounding blanks ignored;
    // anything else (no value included) is std::invalid_argument "buzzer_type must be
    // 'ACTIVE' or 'PASSIVE'" before any GPIO call. Sets the pin up as an output at its silent
    // level (BCM numbering when none is set); a PASSIVE buzzer gets a PWM channel, not started.
    // std::runtime_error when the GPIO library is missing; GPIO failures pass through.
    explicit BeepDriver(int pin, const QVariant& buzzer_type = QString::fromLatin1(ACTIVE), Options options = {});
    ~BeepDriver() override;
    BeepDriver(const BeepDriver&) = delete;
    BeepDriver& operator=(const BeepDriver&) = delete;

    const int pin;
    const QString type;  // "ACTIVE" or "PASSIVE"
    const bool active_high;

    // ---- Drive

    // ACTIVE only: sound on / off, at once (std::runtime_error "on() is only for ACTIVE
    // buzzers" / "off() is only for ACTIVE buzzers" on a PASSIVE one).
    void on();
    void off();
    // PASSIVE only (std::runtime_error "play_tone() is only for PASSIVE buzzers"): one tone,
    // blocking. No frequency, or one that is not finite: the default tone; below 1 Hz: 1 Hz.
    // No duration, zero or less: the default duration (ms). Emits buzz_finished("single").
    void play_tone(std::optional<double> frequency, std::optional<double> duration = std::nullopt);
    // One buzz, blocking: ACTIVE switches the pin for the duration and emits "single" once;
    // PASSIVE plays play_tone (which emits) and emits "single" once more.
    void play_buzz(std::optional<double> frequency = std::nullopt, std::optional<double> duration = std::nullopt);
    // Any thread: ends the wait of a playback in progress and switches the sound off (a GPIO
    // failure there is swallowed). Emits nothing.
    void stop_buzz();
    // Ends the playbacks in progress on other threads and waits for them (one called from a
    // playback's own thread ends that playback once it returns there), then silences, stops a
    // started PWM and releases the pin, swallowing every failure. A second call does nothing.
    void cleanup() override;

    // ---- Settings (any thread)

    qint64 get_frequency() const { return _default_pwm_freq.load(); }
    // Both the PWM frequency and the default tone; an existing channel is retuned at once.
    // Truncated to a whole number; zero or less is std::invalid_argument "Frequency must be
    // positive", not finite std::invalid_argument; nothing changes then.
    void set_frequency(double freq);
    qint64 get_default_tone_hz() const { return _default_tone_hz.load(); }
    void set_default_tone_hz(double freq);
    // The default playback length in whole ms (fraction cut off).
    qint64 get_duration() const;
    // Truncated to a whole number of ms; zero or less is std::invalid_argument "Duration must
    // be positive".
    void set_duration(double duration);

    // ---- Alerts

    // Plays the pattern of name (empty: the current alert), blocking, and emits
    // buzz_finished(name) after each pass; with loop, passes follow one another until a
    // stop_buzz is seen. A name without a non-empty pattern plays "warning" (else "notify");
    // when neither has one: tavix::KeyError "Unknown alert: " + name, and nothing sounds.
    void start_alert(const QString& name = QString(), bool loop = false);
    // std::invalid_argument "Invalid alert name '<name>'. Must be one of: ['success', ...]"
    // for a name not in the table; nothing changes then.
    void set_current_alert(const QString& alert_name);
    QString get_current_alert() const;
    AlertTable get_alerts() const { return _alerts; }
    QStringList get_alert_names() const;
    // The first step's frequency becomes the default tone and PWM frequency (set_frequency).
    // The same error as set_current_alert for an unknown name; std::out_of_range for an empty
    // pattern.
    void set_default_from_alert(const QString& alert_name);

    // ---- Internals, public for tests

    void _digital_on();
    void _digital_off();
    // Starts the PWM at 0 % on first use, then sets the tone's frequency and 50 % duty.
    // Nothing on an ACTIVE buzzer.
    void _tone_on(std::optional<double> freq);
    void _tone_off();
    // Polls the monotonic clock every 10 ms until seconds have passed, a stop is requested,
    // the application is interrupted or the buzzer is being cleaned up or destroyed.
    void _blocking_wait(double seconds);

    bool stop_flag() const { return _stop_flag.load(); }
    bool pwm_started() const { return _pwm_started.load(); }
    bool has_pwm() const { return _pwm != nullptr; }
    bool is_cleaned_up() const { return _cleaned.load(); }
    // cleanup() or the destructor has begun.
    bool is_ending() const { return _ending.load(); }

Q_SIGNALS:
    void buzz_finished(const QString& name);

private:
    class Playback;

    bool is_passive() const;
    // std::runtime_error once cleanup() has released the pin.
    void require_pin(const char* operation) const;
    // A stop, the interrupt, or the end of the buzzer: waits return at once.
    bool stopping() const;
    // Makes the playbacks in progress on other threads end and waits until they have left.
    void end_playbacks();
    // Runs a playback as the calling thread's; once the buzzer is ending (or its pin was
    // released by the board's clean-up) it ends without emitting.
    void play(const char* operation, const std::function<void(Playback&)>& body);
    void sound_off();
    // buzz_finished(name), unless the buzzer is ending or the program's handlers are held.
    // Throws Playback::Destroyed when a receiver deleted the buzzer.
    void finished(Playback& playback, const QString& name);
    const Alert* find_alert(const QString& name) const;
    std::invalid_argument invalid_alert_name(const QString& name) const;
    void apply_frequency(qint64 freq);
    void tone(Playback& playback, std::optional<double> frequency, std::optional<double> duration);
    double duration_or_default(std::optional<double> duration) const;
    void run_once(const AlertPattern& pattern);

    std::atomic<qint64> _default_pwm_freq;
    std::atomic<qint64> _default_tone_hz;
    std::atomic<double> _default_duration;  // ms
    // Made at construction for a PASSIVE buzzer; never replaced, so other threads may use it.
    std::unique_ptr<gpio::PWM> _pwm;
    std::atomic<bool> _pwm_started{false};
    std::atomic<bool> _stop_flag{false};
    std::atomic<bool> _cleaned{false};
    // cleanup() or the destructor has begun: no playback starts, those in progress end.
    std::atomic<bool> _ending{false};
    // The pin was given back (by cleanup(), possibly on a playing thread).
    std::atomic<bool> _released{false};
    // The playbacks in progress, each on its thread's stack; guarded by _players_mutex.
    std::mutex _players_mutex;
    std::condition_variable _players_left;
    std::vector<Playback*> _players;

    const AlertTable _alerts;
    mutable std::mutex _current_alert_mutex;
    QString _current_alert = QStringLiteral("warning");
};

} // namespace tavix::hardware
