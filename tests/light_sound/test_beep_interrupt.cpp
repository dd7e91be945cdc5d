// The application's interrupt (SIGINT) ends every blocking playback of the buzzer at its next
// poll step, on the virtual clock: a handler that plays returns, so the shutdown can run. The
// interrupt is raised by a simulated device the moment the buzzer sounds for the n-th time.
#include "light_sound_fixture.h"

#include "tavix/shared/interrupt.h"

#include <functional>
#include <memory>

namespace tavix::test::light_sound {
namespace {

// Raises the interrupt when the buzzer pin starts sounding for the n-th time: 50 % duty on a
// PASSIVE buzzer, HIGH on an ACTIVE one.
struct InterruptAtSound : sim::Device {
    int nth;
    int sounds = 0;
    explicit InterruptAtSound(int n) : nth(n) {}
    void sounded() {
        if (++sounds == nth) request_interrupt();
    }
    void on_pwm(sim::Wires&, int, const sim::PwmEvent& e) override {
        if (e.kind == sim::PwmEvent::Kind::DutyCycle && e.duty == 50.0) sounded();
    }
    void on_output(sim::Wires&, int, int level) override {
        if (level == 1) sounded();
    }
};

TEST(BeepInterrupt, ThePlaybackEndsAtItsNextStepOnceTheInterruptIsSet) {
    struct Row {
        const char* what;
        const char* type;
        std::function<void(BeepDriver&)> play;
        int interrupt_at_sound;  // 0: set before the playback starts
        QStringList emitted;
        qint64 ends_ms;  // when the playback returns, after its start
    };
    const Row rows[] = {
        {"3 s tone", "PASSIVE", [](BeepDriver& b) { b.play_tone(440, 3000); }, 1, {"single"}, 0},
        {"3 s ACTIVE buzz", "ACTIVE", [](BeepDriver& b) { b.play_buzz(std::nullopt, 3000); }, 1, {"single"}, 0},
        {"3 s PASSIVE buzz", "PASSIVE", [](BeepDriver& b) { b.play_buzz(std::nullopt, 3000); }, 1,
         {"single", "single"}, 0},
        // The second pass begins at 500 ms; the pass that saw the interrupt still emits.
        {"looping PASSIVE warning", "PASSIVE", [](BeepDriver& b) { b.start_alert("warning", true); }, 3,
         {"warning", "warning"}, 500},
        {"looping ACTIVE warning", "ACTIVE", [](BeepDriver& b) { b.start_alert("warning", true); }, 3,
         {"warning", "warning"}, 500},
        {"single error alert", "PASSIVE", [](BeepDriver& b) { b.start_alert("error"); }, 2, {"error"}, 350},
        {"a tone after the interrupt", "PASSIVE", [](BeepDriver& b) { b.play_tone(440, 3000); }, 0, {"single"}, 0},
        {"a looping alert after the interrupt", "ACTIVE", [](BeepDriver& b) { b.start_alert("notify", true); }, 0,
         {"notify"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim::reset();
        tavix::detail::clear_interrupt();
        BeepDriver b(kBuzzer, row.type);
        Finished finished(b);
        // Were the interrupt not seen, a looping alert would go on for ever: stopped after a
        // few passes, it fails the test instead.
        QObject::connect(&b, &BeepDriver::buzz_finished, [&] {
            if (finished.size() == 5) b.stop_buzz();
        });
        if (row.interrupt_at_sound == 0)
            request_interrupt();
        else
            sim::attach(std::make_shared<InterruptAtSound>(row.interrupt_at_sound), {kBuzzer});
        const Clock::time_point t0 = Clock::now();
        row.play(b);
        EXPECT_EQ(ms_between(t0, Clock::now()), row.ends_ms);
        EXPECT_EQ(finished.names(), row.emitted);
        EXPECT_EQ(sim::level(kBuzzer), 0) << "silent";
    }
    tavix::detail::clear_interrupt();
}

} // namespace
} // namespace tavix::test::light_sound
