// Minimal stand-in for the board until the real back ends exist: a process-local set of
// pins without events. Replaced by the sim and linux back ends.
#include "tavix/platform/board.h"
#include "tavix/platform/clock.h"
#include "tavix/platform/gpio.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavix::gpio {
namespace {
std::mutex mtx;
std::optional<int> mode;
std::map<int, int> levels;
bool none() {
    const char* b = std::getenv("TAVIX_BOARD");
    return b && std::strcmp(b, "none") == 0;
}
void need() {
    if (none()) throw std::runtime_error("GPIO library not available (TAVIX_BOARD=none)");
}
} // namespace

bool available() { return !none(); }
std::optional<int> getmode() { std::lock_guard l(mtx); return mode; }
void setmode(int m) { need(); std::lock_guard l(mtx); mode = m; }
void setwarnings(bool) {}
void setup(int pin, int, SetupOptions o) { need(); std::lock_guard l(mtx); levels[pin] = o.initial.value_or(0); }
int input(int pin) { need(); std::lock_guard l(mtx); return levels.count(pin) ? levels[pin] : 0; }
void output(int pin, int level) { need(); std::lock_guard l(mtx); levels[pin] = level; }
void add_event_detect(int, int, Callback, int) { need(); }
void remove_event_detect(int) { need(); }
void cleanup() { need(); std::lock_guard l(mtx); levels.clear(); }
void cleanup(int pin) { need(); std::lock_guard l(mtx); levels.erase(pin); }
void cleanup(const std::vector<int>& pins) { for (int p : pins) cleanup(p); }
PWM::PWM(int pin, double) : pin_(pin) { need(); }
PWM::~PWM() = default;
void PWM::start(double) {}
void PWM::ChangeDutyCycle(double) {}
void PWM::ChangeFrequency(double) {}
void PWM::stop() {}
} // namespace tavix::gpio

namespace tavix::platform {
Clock::time_point Clock::now() { return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now()); }
void Clock::sleep_for(duration d) { std::this_thread::sleep_for(d); }
void Clock::sleep_until(time_point t) { std::this_thread::sleep_until(t); }
double Clock::monotonic() { return std::chrono::duration<double>(now().time_since_epoch()).count(); }
} // namespace tavix::platform

namespace tavix::platform {
Backend backend() {
    static const Backend b = [] {
        const char* v = std::getenv("TAVIX_BOARD");
        if (v && std::strcmp(v, "none") == 0) return Backend::None;
        if (v && std::strcmp(v, "sim") == 0) return Backend::Sim;
        if (v && std::strcmp(v, "linux") == 0) return Backend::Linux;
        return Backend::Sim;
    }();
    return b;
}
const char* backend_name(Backend b) {
    switch (b) {
    case Backend::None: return "none";
    case Backend::Sim: return "sim";
    case Backend::Linux: return "linux";
    }
    return "?";
}
} // namespace tavix::platform
