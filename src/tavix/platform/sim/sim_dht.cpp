#include "tavix/platform/sim/sim_dht.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavix::platform::sim {

namespace {

std::uint8_t checksum(const std::array<std::uint8_t, 4>& b) {
    return static_cast<std::uint8_t>((b[0] + b[1] + b[2] + b[3]) & 0xFF);
}

long long tenths(double value, const char* what) {
    if (!std::isfinite(value)) throw std::invalid_argument(std::string("sim::DHT: the ") + what + " must be finite");
    return std::llround(value * 10);
}

} // namespace

DHT::Frame DHT::Frame::data(std::array<std::uint8_t, 4> b) {
    return Frame{.bytes = {b[0], b[1], b[2], b[3], checksum(b)}};
}

DHT::Frame DHT::Frame::reading(Model model, double humidity, double temperature) {
    const long long h = tenths(humidity, "humidity");
    const long long t = tenths(std::abs(temperature), "temperature");
    const std::uint8_t sign = temperature < 0 ? 0x80 : 0x00;
    if (h < 0) throw std::invalid_argument("sim::DHT: the humidity must be >= 0");
    if (model == Model::DHT11) {
        if (h / 10 > 255 || t / 10 > 127)
            throw std::invalid_argument("sim::DHT: a DHT11 sends at most 255 %RH and 127 °C");
        return data({static_cast<std::uint8_t>(h / 10), static_cast<std::uint8_t>(h % 10),
                     static_cast<std::uint8_t>(sign | (t / 10)), static_cast<std::uint8_t>(t % 10)});
    }
    if (h > 0xFFFF || t > 0x7FFF) throw std::invalid_argument("sim::DHT: the reading does not fit a DHT22 frame");
    return data({static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h & 0xFF),
                 static_cast<std::uint8_t>(sign | (t >> 8)), static_cast<std::uint8_t>(t & 0xFF)});
}

DHT::DHT(int pin, Model model) : pin_(pin), model_(model), last_(Frame::reading(model, 50.0, 22.0)) {}

Clock::duration DHT::min_start() const {
    return model_ == Model::DHT11 ? Clock::duration(std::chrono::milliseconds(18))
                                  : Clock::duration(std::chrono::milliseconds(1));
}

void DHT::set_reading(double humidity, double temperature) {
    Frame frame = Frame::reading(model_, humidity, temperature);
    std::lock_guard lock(mutex_);
    queue_.clear();
    last_ = std::move(frame);
}

void DHT::push(Frame frame) {
    if (frame.bits < 0 || frame.bits > 40) throw std::invalid_argument("sim::DHT: a frame has 0 to 40 bits");
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(frame));
}

void DHT::set_mode(Mode mode) {
    bool was_stuck = false;
    {
        std::lock_guard lock(mutex_);
        was_stuck = mode_ == Mode::StuckLow;
        mode_ = mode;
    }
    if (mode == Mode::StuckLow)
        set_input(pin_, 0);
    else if (was_stuck)
        release_input(pin_);
}

int DHT::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

int DHT::paused_answers() const {
    std::lock_guard lock(mutex_);
    return paused_answers_;
}

void DHT::let_go(Wires& wires) {
    wires.cancel(pin_);
    wave_.clear();
    if (mode_ != Mode::StuckLow) wires.release(pin_);
}

void DHT::on_setup(Wires& wires, int pin, int direction, int) {
    if (pin != pin_) return;
    std::lock_guard lock(mutex_);
    if (direction == gpio::OUT) {
        let_go(wires);
        return;  // on_output follows with the level
    }
    // The host let go of the line: a start signal when it was held low long enough.
    const bool started = low_since_ && wires.now() - *low_since_ >= min_start();
    low_since_.reset();
    if (!started || mode_ != Mode::Answer) return;
    if (!queue_.empty()) {
        last_ = std::move(queue_.front());
        queue_.pop_front();
    }
    ++answers_;
    answer(wires, last_);
}

void DHT::on_output(Wires& wires, int pin, int level) {
    if (pin != pin_) return;
    std::lock_guard lock(mutex_);
    if (level == 0) {
        if (!low_since_) low_since_ = wires.now();
    } else {
        low_since_.reset();
    }
}

void DHT::on_release(Wires& wires, int pin) {
    if (pin != pin_) return;
    std::lock_guard lock(mutex_);
    low_since_.reset();
    let_go(wires);
}

namespace {
Clock::duration high_length(const DHT::Frame& frame, int bit, bool& own) {
    for (const auto& [i, length] : frame.high_times)
        if (i == bit) {
            own = true;
            return length;
        }
    own = false;
    const bool one = (frame.bytes[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1;
    return one ? DHT::kOneHigh : DHT::kZeroHigh;
}
} // namespace

void DHT::answer(Wires& wires, const Frame& frame) {
    if (Clock::is_virtual())
        schedule_answer(wires, frame);
    else
        start_wave(wires, frame);
}

// On the virtual clock: the whole answer as changes at their board times.
void DHT::schedule_answer(Wires& wires, const Frame& frame) {
    Clock::time_point t = wires.now() + kResponseDelay;
    wires.drive_at(t, pin_, 0);
    t += kResponseLow;
    wires.release_at(t, pin_);
    t += kResponseHigh;
    for (int i = 0; i < frame.bits; ++i) {
        wires.drive_at(t, pin_, 0);
        t += kBitLow;
        wires.release_at(t, pin_);
        bool own = false;
        t += high_length(frame, i, own);
    }
    if (frame.bits == 40) {
        wires.drive_at(t, pin_, 0);
        wires.release_at(t + kEndLow, pin_);
    } else if (frame.level_after_cut == 0) {
        wires.drive_at(t, pin_, 0);  // held until the host takes the line again
    }
}

// In real time: the answer as levels that the host's polls move on (on_input).
void DHT::start_wave(Wires& wires, const Frame& frame) {
    using U = Level::Until;
    wave_.clear();
    wave_.push_back({1, U::Length, kResponseDelay});  // the line as the host let it go
    wave_.push_back({0, U::Length, kResponseLow});
    wave_.push_back({1, U::Length, kResponseHigh});
    for (int i = 0; i < frame.bits; ++i) {
        wave_.push_back({0, U::Length, kBitLow});
        bool own = false;
        const Clock::duration high = high_length(frame, i, own);
        if (own)
            wave_.push_back({1, U::Length, high});
        else if (high == kOneHigh)
            wave_.push_back({1, U::LengthFromSecond, high});
        else
            wave_.push_back({1, U::NextPoll, high});
    }
    if (frame.bits == 40) {
        wave_.push_back({0, U::Length, kEndLow});
        wave_.push_back({1, U::Ever, {}});
    } else {
        wave_.push_back({frame.level_after_cut, U::Ever, {}});
    }
    at_ = 0;
    since_ = last_poll_ = wires.now();
    polls_ = 1;
    after_zero_ = false;
    paused_ = false;
}

void DHT::next_level(Wires& wires, Clock::time_point now) {
    const Level& level = wave_[++at_];
    // A host that has stopped polling (it had all the bits) still sees the line take its last
    // level on time: that change is scheduled once the level is driven. A change whose time has
    // passed when it is scheduled (this thread was paused in between) is applied at once, and
    // the poll would miss the level; then the level is driven again and its end scheduled anew.
    // The poll sees the level, and the line takes its last level whatever the host's timing.
    const Level* then = level.until == Level::Until::Ever ? nullptr : &wave_[at_ + 1];
    const bool ends_on_time = then && level.until == Level::Until::Length &&
                              then->until == Level::Until::Ever && then->level != level.level;
    for (;;) {
        if (level.level == 0)
            wires.drive(pin_, 0);
        else
            wires.release(pin_);
        if (!ends_on_time) break;
        const Clock::time_point at = wires.now() + level.length;
        if (then->level == 0)
            wires.drive_at(at, pin_, 0);
        else
            wires.release_at(at, pin_);
        if (wires.now() < at) break;  // not due yet: nothing applies it before this poll reads
    }
    since_ = now;
    polls_ = 1;
    if (level.until == Level::Until::Ever) wave_.clear();
}

void DHT::on_input(Wires& wires, int pin) {
    if (pin != pin_) return;
    std::lock_guard lock(mutex_);
    if (wave_.empty()) return;
    if (mode_ != Mode::Answer) {  // set_mode() came during the answer
        wave_.clear();
        if (mode_ == Mode::Silent) wires.release(pin_);
        return;
    }
    const Clock::time_point now = wires.now();
    const bool paused = now - last_poll_ >= kHostPause;
    last_poll_ = now;
    if (std::exchange(after_zero_, false) && paused) count_pause();
    const Level& level = wave_[at_];
    if (++polls_ == 2) second_ = now;
    switch (level.until) {
    case Level::Until::Length:
        if (now - since_ >= level.length) next_level(wires, now);
        break;
    case Level::Until::LengthFromSecond:
        if (now - second_ >= level.length) next_level(wires, now);
        break;
    case Level::Until::NextPoll: {
        // The host's measure of this HIGH runs until it is back from this poll: the work of
        // the change (the last one schedules the line's release) counts as well as a pause
        // before it. After the last bit no poll follows that could see a pause here.
        const Clock::time_point first = since_;
        next_level(wires, now);
        after_zero_ = true;
        if (wires.now() - first >= kHostPause) count_pause();
        break;
    }
    case Level::Until::Ever: break;
    }
}

void DHT::count_pause() {
    if (!std::exchange(paused_, true)) ++paused_answers_;
}

std::shared_ptr<DHT> attach_dht(int pin, DHT::Model model) {
    auto dht = std::make_shared<DHT>(pin, model);
    attach(dht, {pin});
    return dht;
}

} // namespace tavix::platform::sim
