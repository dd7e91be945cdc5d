#include "tavix/hardware/OneWireThermo.h"

#include "tavix/platform/clock.h"
#include "tavix/platform/command_runner.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/onewire.h"
#include "tavix/shared/print.h"
#include "tavix/shared/values.h"

#include <QTimer>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::hardware {

using platform::Clock;
using platform::Command;
namespace onewire = platform::onewire;

namespace {

constexpr int kAttempts = 5;
constexpr auto kRetryPause = std::chrono::milliseconds(200);
constexpr auto kSettlePause = std::chrono::milliseconds(500);
constexpr double kKelvinOffset = 273.15;

constexpr std::string_view kOverlay = "dtoverlay=w1-gpio";
constexpr std::string_view kCommentedOverlay = "#dtoverlay=w1-gpio";
constexpr const char* kUncomment = "s/^#dtoverlay=w1-gpio/dtoverlay=w1-gpio/";
constexpr const char* kNoSensor =
    "No DS18B20 sensor found. Check connections and ensure config.txt has 'dtoverlay=w1-gpio' enabled. "
    "Reboot may be required.";

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

std::string_view strip(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto begin = s.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(blanks) - begin + 1);
}

// Runs an editing command; one that fails is an error, never taken for success.
void run_edit(const Command& command) {
    const int status = platform::run_command(command);
    if (status != 0)
        throw std::runtime_error(platform::command_text(command) + " failed with exit status " +
                                 std::to_string(status));
}

// The entries of the devices folder whose names begin with "28", in the folder's own order.
std::vector<std::string> sensor_entries(const std::string& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("28")) found.push_back(name);
    }
    return found;
}

} // namespace

OneWireThermo::OneWireThermo(std::optional<int> pin_number, QObject* parent) : HardwareComponent(parent) {
    if (gpio::available() && !gpio::getmode()) gpio::setmode(gpio::BCM);
    try {
        _ensure_onewire_enabled();
        // Loading a module that is already loaded does nothing; a failure shows in discovery.
        platform::run_command({{"sudo", "modprobe", "w1-gpio"}});
        platform::run_command({{"sudo", "modprobe", "w1-therm"}});
        Clock::sleep_for(kSettlePause);

        const std::string root = onewire::devices_root();
        const std::vector<std::string> sensors = sensor_entries(root);
        if (sensors.empty()) throw std::runtime_error(kNoSensor);
        device_file = QString::fromStdString(root + sensors.front() + "/w1_slave");
        print_line(QStringLiteral("Sensor found at: ") + *device_file);

        if (pin_number) gpio::setup(*pin_number, gpio::IN);
    } catch (const std::exception& e) {
        print_line(QStringLiteral("Error while initializing a sensor Ky001Sensor: ") + error_text(e));
    }
}

OneWireThermo::~OneWireThermo() = default;

void OneWireThermo::_ensure_onewire_enabled() {
    const onewire::BootConfigPaths paths = onewire::boot_config_paths();
    std::error_code ec;
    const std::string config = std::filesystem::exists(paths.preferred, ec) ? paths.preferred : paths.fallback;
    try {
        const std::vector<std::string> lines = onewire::read_lines(config);
        for (const std::string& line : lines)
            if (strip(line) == kOverlay) return;

        print_line(QStringLiteral("1-wire not enabled in config.txt. Attempting to enable..."));
        run_edit({{"sudo", "sed", "-i", kUncomment, config}});

        // A line that begins with the overlay (or did before the "#" went) needs no other.
        bool present = false;
        for (const std::string& line : lines)
            if (line.starts_with(kOverlay) || line.starts_with(kCommentedOverlay)) present = true;
        if (!present) {
            std::string text = !lines.empty() && !lines.back().ends_with('\n') ? "\n" : "";
            text += std::string(kOverlay) + "\n";
            run_edit({.argv = {"sudo", "tee", "-a", config}, .input = text, .quiet = true});
        }

        const QString banner(60, u'=');
        print_line(banner);
        print_line(QStringLiteral("1-wire interface has been enabled in config.txt"));
        print_line(QStringLiteral("**REBOOT REQUIRED** - Please run: sudo reboot"));
        print_line(QStringLiteral("After rebooting, run this script again."));
        print_line(banner);
    } catch (const std::exception& e) {
        print_line(QStringLiteral("Could not auto-configure config.txt: ") + error_text(e));
        print_line(QStringLiteral("Please manually add or uncomment 'dtoverlay=w1-gpio' in ") +
                   QString::fromStdString(config));
        print_line(QStringLiteral("Then reboot with: sudo reboot"));
    }
}

QVariant OneWireThermo::read_temp_raw() {
    if (!device_file) return qint64(-1);
    try {
        QVariantList lines;
        for (const std::string& line : onewire::read_lines(device_file->toStdString()))
            lines << QString::fromStdString(line);
        return lines;
    } catch (const std::exception&) {
        return qint64(-1);
    }
}

std::optional<double> OneWireThermo::try_read_temp_c() {
    if (!device_file) return std::nullopt;
    const std::string path = device_file->toStdString();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        try {
            const std::vector<std::string> lines = onewire::read_lines(path);
            if (lines.empty()) throw std::runtime_error("the device file is empty");
            if (strip(lines[0]).ends_with("YES")) {
                if (lines.size() < 2) throw std::runtime_error("the device file has no second line");
                const auto at = lines[1].find("t=");
                if (at != std::string::npos) {
                    const QString text = QString::fromStdString(lines[1].substr(at + 2));
                    const std::optional<double> value = parse_float(text);
                    if (!value)
                        throw std::invalid_argument("could not convert string to float: " +
                                                    repr(text).toStdString());
                    return *value / 1000.0;
                }
            }
        } catch (const std::exception& e) {
            print_line(QStringLiteral("Read error: ") + error_text(e));
        }
        Clock::sleep_for(kRetryPause);
    }
    return std::nullopt;
}

std::optional<double> OneWireThermo::try_read_temp_f() {
    const std::optional<double> c = try_read_temp_c();
    if (!c) return std::nullopt;
    return *c * 9.0 / 5.0 + 32.0;
}

std::optional<double> OneWireThermo::try_read_temp(const QVariant& unit) {
    const QString u = text_form(unit).toUpper();
    if (u == QLatin1String("F")) return try_read_temp_f();
    if (u == QLatin1String("K")) {
        const std::optional<double> c = try_read_temp_c();
        if (!c) return std::nullopt;
        return *c + kKelvinOffset;
    }
    return try_read_temp_c();
}

double OneWireThermo::read_temp_c() { return try_read_temp_c().value_or(-1); }
double OneWireThermo::read_temp_f() { return try_read_temp_f().value_or(-1); }
double OneWireThermo::read_temp(const QVariant& unit) { return try_read_temp(unit).value_or(-1); }

void OneWireThermo::start_monitoring(int interval_ms, const QVariant& unit, UpdateCallback callback) {
    _update_interval = interval_ms;
    _unit = unit;
    _callback = std::move(callback);
    if (!_update_timer) {
        _update_timer = std::make_unique<QTimer>();
        // The timer is the context: ticks run on the thread that started monitoring.
        QObject::connect(_update_timer.get(), &QTimer::timeout, _update_timer.get(), [this] { _update_event(); });
    }
    _update_timer->setInterval(interval_ms);
    _update_timer->start();
}

void OneWireThermo::stop_monitoring() {
    if (_update_timer && _update_timer->isActive()) _update_timer->stop();
}

void OneWireThermo::set_update_time(int interval_ms) {
    _update_interval = interval_ms;
    if (_update_timer && _update_timer->isActive()) _update_timer->setInterval(interval_ms);
}

void OneWireThermo::cleanup() { stop_monitoring(); }

void OneWireThermo::_update_event() {
    // A copy: the callback may start monitoring anew, replacing itself.
    const UpdateCallback callback = _callback;
    // Ticks may run on a thread of the program's own, which nothing else holds while it ends.
    if (!callback || handlers_held()) return;
    try {
        callback();
    } catch (const std::exception& e) {
        print_line(QStringLiteral("Error in temperature update callback: ") + error_text(e));
    } catch (...) {
        print_line(QStringLiteral("Error in temperature update callback: unknown error"));
    }
}

} // namespace tavix::hardware
