#include "tavix/platform/sim/sim_onewire.h"

#include "tavix/platform/onewire.h"
#include "tavix/platform/sim/sim_board.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tavix::platform::sim {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOverlayLine = "dtoverlay=w1-gpio\n";

void check_active(const char* what) {
    if (!active()) throw std::logic_error(std::string("sim::") + what + ": the simulated board is not in use");
}

void write_text(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot write " + path);
}

// The Dallas/Maxim CRC-8 of the scratchpad (x^8 + x^5 + x^4 + 1, reflected).
std::uint8_t crc8(const std::uint8_t* data, std::size_t n) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = (crc ^ byte) & 1;
            crc >>= 1;
            if (mix) crc ^= 0x8C;
            byte >>= 1;
        }
    }
    return crc;
}

} // namespace

// ---- DS18B20

DS18B20::DS18B20(std::string id, std::string folder) : id_(std::move(id)), folder_(std::move(folder)) {
    steady_ = conversion_text(millicelsius_, valid_);
    write_locked(steady_);
}

std::string DS18B20::device_file() const { return folder_ + "/w1_slave"; }

std::string DS18B20::conversion_text(int millicelsius, bool valid) {
    // The chip counts sixteenths of a degree in a 16-bit register, least significant byte first.
    const long raw = std::lround(millicelsius * 16.0 / 1000.0);
    const auto reg = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(raw, -32768L, 32767L)));
    std::uint8_t pad[9] = {static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(reg >> 8),
                           0x4B, 0x46, 0x7F, 0xFF, static_cast<std::uint8_t>(0x10 - (reg & 0x0F)), 0x10, 0};
    const std::uint8_t crc = crc8(pad, 8);
    pad[8] = valid ? crc : static_cast<std::uint8_t>(crc ^ 0xFF);
    char bytes[64];
    int n = 0;
    for (std::uint8_t b : pad) n += std::snprintf(bytes + n, sizeof bytes - n, "%02x ", b);
    char crc_text[8];
    std::snprintf(crc_text, sizeof crc_text, "%02x", pad[8]);
    std::string text = bytes;
    text += ": crc=";
    text += crc_text;
    text += valid ? " YES\n" : " NO\n";
    text += bytes;
    text += "t=" + std::to_string(millicelsius) + "\n";
    return text;
}

void DS18B20::write_locked(const std::string& text) { write_text(device_file(), text); }

void DS18B20::set_millicelsius(int millicelsius) {
    std::lock_guard lock(mutex_);
    millicelsius_ = millicelsius;
    steady_ = conversion_text(millicelsius_, valid_);
    if (!restore_) write_locked(steady_);
}

void DS18B20::set_valid(bool valid) {
    std::lock_guard lock(mutex_);
    valid_ = valid;
    steady_ = conversion_text(millicelsius_, valid_);
    if (!restore_) write_locked(steady_);
}

void DS18B20::set_text(std::string text) {
    std::lock_guard lock(mutex_);
    steady_ = std::move(text);
    if (!restore_) write_locked(steady_);
}

void DS18B20::queue(std::vector<std::string> texts) {
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
}

int DS18B20::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

void DS18B20::before_read() {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (!queued_.empty()) {
        write_locked(queued_.front());
        queued_.erase(queued_.begin());
        restore_ = true;
    } else if (restore_) {
        write_locked(steady_);
        restore_ = false;
    }
}

// ---- OneWireBus

OneWireBus::OneWireBus() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavix-sim-w1-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::system_error(errno, std::generic_category(), "sim: cannot make the 1-wire folder");
    folder_ = buf.data();
    fs::create_directories(folder_ + "/devices");
    write_text(fallback_config(), kOverlayLine);
}

OneWireBus::~OneWireBus() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

std::string OneWireBus::root() const { return folder_ + "/devices/"; }
std::string OneWireBus::preferred_config() const { return folder_ + "/boot/firmware/config.txt"; }
std::string OneWireBus::fallback_config() const { return folder_ + "/boot/config.txt"; }

void OneWireBus::check_name(const std::string& name) const {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::invalid_argument("sim::onewire: '" + name + "' is not an entry name");
}

std::shared_ptr<DS18B20> OneWireBus::add_ds18b20(const std::string& id) {
    check_name(id);
    fs::create_directories(root() + id);
    auto sensor = std::make_shared<DS18B20>(id, root() + id);
    std::lock_guard lock(mutex_);
    sensors_.push_back(sensor);
    return sensor;
}

void OneWireBus::add_entry(const std::string& name) {
    check_name(name);
    fs::create_directories(root() + name);
}

void OneWireBus::remove(const std::string& name) {
    check_name(name);
    {
        std::lock_guard lock(mutex_);
        std::erase_if(sensors_, [&](const auto& s) { return s->id() == name; });
    }
    fs::remove_all(root() + name);
}

void OneWireBus::write_file(const std::string& path, const std::string& text) { write_text(path, text); }

void OneWireBus::remove_file(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::string OneWireBus::read_file(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(ENOENT, std::generic_category(), "cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void OneWireBus::reset() {
    {
        std::lock_guard lock(mutex_);
        sensors_.clear();
    }
    std::error_code ec;
    fs::remove_all(folder_ + "/devices", ec);
    fs::remove_all(folder_ + "/boot", ec);
    fs::create_directories(folder_ + "/devices");
    write_text(fallback_config(), kOverlayLine);
    commands().clear();
    commands().set_responder({});
    onewire::detail::reset_settings();
    set_command_runner(nullptr);
}

void OneWireBus::before_read(const std::string& path) {
    std::shared_ptr<DS18B20> sensor;
    {
        std::lock_guard lock(mutex_);
        for (const auto& s : sensors_)
            if (s->device_file() == path) sensor = s;
    }
    if (sensor) sensor->before_read();
}

OneWireBus& onewire() {
    check_active("onewire");
    static OneWireBus* bus = [] {
        static OneWireBus instance;
        on_reset([] { instance.reset(); });
        return &instance;
    }();
    return *bus;
}

// ---- CommandRecorder

int CommandRecorder::run(const Command& command) {
    std::function<int(const Command&)> responder;
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        responder = responder_;
    }
    return responder ? responder(command) : 0;
}

std::vector<Command> CommandRecorder::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> CommandRecorder::command_texts() const {
    std::vector<std::string> out;
    for (const Command& c : commands()) out.push_back(command_text(c));
    return out;
}

void CommandRecorder::set_responder(std::function<int(const Command&)> responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void CommandRecorder::clear() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

std::shared_ptr<CommandRunner> commands_runner() {
    check_active("commands");
    static const auto recorder = std::make_shared<CommandRecorder>();
    return recorder;
}

CommandRecorder& commands() { return static_cast<CommandRecorder&>(*commands_runner()); }

} // namespace tavix::platform::sim
