// tavix::gpio: the operations the components call, forwarded to the board of the process.
#include "tavix/platform/gpio.h"

#include "tavix/platform/board.h"
#include "tavix/platform/gpio_core_p.h"
#include "tavix/platform/gpio_released_p.h"

namespace tavix::gpio {

using platform::detail::core;

bool available() { return platform::backend() != platform::Backend::None; }

std::optional<int> getmode() { return core().getmode(); }
void setmode(int mode) { core().setmode(mode); }
void setwarnings(bool on) { core().setwarnings(on); }

void setup(int pin, int direction, SetupOptions options) { core().setup(pin, direction, options); }
int input(int pin) { return core().input(pin); }
void output(int pin, int level) { core().output(pin, level); }

void add_event_detect(int pin, int edge, Callback callback, int bouncetime) {
    core().add_event_detect(pin, edge, std::move(callback), bouncetime);
}
void remove_event_detect(int pin) { core().remove_event_detect(pin); }

bool edge_detection_removed() { return core().dispatcher().running_removed(); }

EventQueueLimits event_queue_limits() {
    const auto limits = core().dispatcher().limits();
    return {limits.per_source, limits.total};
}
void set_event_queue_limits(EventQueueLimits limits) {
    core().dispatcher().set_limits({limits.per_pin, limits.total});
}

void cleanup() { core().cleanup(); }
void cleanup(int pin) { core().cleanup(pin); }
void cleanup(const std::vector<int>& pins) { core().cleanup(pins); }

EdgeRecorder::EdgeRecorder(int pin) : EdgeRecorder(&core(), core().record_edges(pin)) {}

EdgeRecorder::EdgeRecorder(platform::detail::GpioCore* board,
                           std::shared_ptr<platform::detail::EdgeRecording> recording)
    : core_(board), recording_(std::move(recording)) {}

EdgeRecorder::~EdgeRecorder() { core_->stop_recording(*recording_); }

int EdgeRecorder::initial_level() const { return recording_->initial_level; }

std::optional<EdgeRecorder::Edge> EdgeRecorder::next(platform::Clock::time_point deadline) {
    const auto edge = core_->next_edge(*recording_, deadline);
    if (!edge) return std::nullopt;
    return Edge{edge->rising, platform::Clock::time_point(platform::Clock::duration(edge->ts_ns))};
}

PWM::PWM(int pin, double frequency) : PWM(pin, core().pwm_create(pin, frequency)) {}

PWM::PWM(int pin, std::shared_ptr<platform::detail::PwmState> state) : pin_(pin), state_(std::move(state)) {}

PWM::~PWM() {
    if (state_) state_->core->pwm_destroy(*state_);
}

void PWM::start(double duty) { state_->core->pwm_start(*state_, duty); }
void PWM::ChangeDutyCycle(double duty) { state_->core->pwm_duty(*state_, duty); }
void PWM::ChangeFrequency(double frequency) { state_->core->pwm_frequency(*state_, frequency); }
void PWM::stop() { state_->core->pwm_stop(*state_); }

void shut_down_board() noexcept { platform::detail::end_board(); }

} // namespace tavix::gpio

namespace tavix::gpio::detail {

bool released_by_cleanup(int channel) noexcept {
    if (platform::backend() == platform::Backend::None) return false;
    try {
        auto& c = platform::detail::core();
        platform::detail::BoardLock lock(c.mutex());
        const auto info = c.pin_info_locked(c.resolve(channel));
        return info.released && !info.in_use;
    } catch (...) {
        return false;  // off the header, or the lock taken by this thread
    }
}

} // namespace tavix::gpio::detail
