// Playbacks on threads of their own, on the virtual clock: stop_buzz from another thread ends
// the playback within one poll step of the stop, silent, and it still emits on its thread;
// cleanup, the destructor and the board's release of the pin end it and never run under it.
#include "light_sound_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tavix::test::light_sound {
namespace {

using ::testing::HasSubstr;

bool pwm_sounding() {
    const auto history = sim::pwm_history(kBuzzer);
    return !history.empty() && history.back().duty == 50.0;
}

TEST(BeepThreads, AStopFromAnotherThreadEndsThePlaybackWithinOnePollStep) {
    struct Row {
        const char* what;
        const char* type;
        std::function<void(BeepDriver&)> play;
        // The playback is under way; asked on the stopping thread.
        std::function<bool(const Finished&)> started;
        // What the playback emits once it has seen the stop.
        QStringList after_stop;
        // A loop may also see the stop only between two passes: then it ends without emitting.
        bool looping = false;
    };
    const Row rows[] = {
        {"PASSIVE tone", "PASSIVE", [](BeepDriver& b) { b.play_tone(440, kEndlessMs); },
         [](const Finished&) { return pwm_sounding(); }, {"single"}},
        {"PASSIVE buzz", "PASSIVE", [](BeepDriver& b) { b.play_buzz(std::nullopt, kEndlessMs); },
         [](const Finished&) { return pwm_sounding(); }, {"single", "single"}},
        {"ACTIVE buzz", "ACTIVE", [](BeepDriver& b) { b.play_buzz(std::nullopt, kEndlessMs); },
         [](const Finished&) { return sim::output_level(kBuzzer) == 1; }, {"single"}},
        {"PASSIVE looping alert", "PASSIVE", [](BeepDriver& b) { b.start_alert("countdown", true); },
         [](const Finished& f) { return f.size() >= 2; }, {"countdown"}, true},
        {"ACTIVE looping alert", "ACTIVE", [](BeepDriver& b) { b.start_alert("error", true); },
         [](const Finished& f) { return f.size() >= 2; }, {"error"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim::reset();
        BeepDriver b(kBuzzer, row.type);
        Finished finished(b);
        std::mutex mutex;
        QStringList after_stop;
        QObject::connect(&b, &BeepDriver::buzz_finished, [&](const QString& name) {
            std::lock_guard lock(mutex);
            if (b.stop_flag()) after_stop << name;
        });
        const Clock::time_point t0 = Clock::now();
        std::thread player([&] { row.play(b); });
        const std::thread::id player_id = player.get_id();
        while (!row.started(finished)) std::this_thread::yield();
        const Clock::time_point before = Clock::now();
        b.stop_buzz();
        const Clock::time_point after = Clock::now();
        player.join();

        if (!(row.looping && after_stop.isEmpty())) {
            EXPECT_EQ(after_stop, row.after_stop) << "the playback ends with the pass that saw the stop";
        }
        const Finished::Emission last = finished.last();
        EXPECT_EQ(last.thread, player_id) << "emitted by the playing thread";
        EXPECT_GE(last.at, before);
        EXPECT_LE(last.at, after + std::chrono::milliseconds(10)) << "seen within one poll step";
        EXPECT_EQ(sim::level(kBuzzer), 0) << "silent";
        // The steps left in that pass only blink.
        const qint64 cut = ms_between(t0, after) + 10;
        const auto beeps = b.type == "PASSIVE" ? pwm_beeps(kBuzzer, t0) : output_beeps(kBuzzer, t0);
        for (const Beep& beep : beeps) {
            if (beep.on_ms > cut) {
                EXPECT_EQ(beep.off_ms, beep.on_ms) << beep;
            }
        }
    }
}

// The buzzer pin's calls after the first release of the pin.
std::vector<std::string> calls_after_release() {
    std::vector<std::string> after;
    bool released = false;
    const std::string release = "cleanup(" + std::to_string(kBuzzer) + ")";
    for (const sim::JournalEntry& e : sim::journal()) {
        if (released && std::find(e.pins.begin(), e.pins.end(), kBuzzer) != e.pins.end()) after.push_back(e.line());
        if (e.text == release || e.text == "cleanup()") released = true;
    }
    return after;
}

// A playback held by a SoundGate while it sounds: a tone or buzz at its first sound, a
// looping alert at the first sound of its third pass. Nothing but a stop or the end of the
// buzzer ends any of them.
struct HeldPlayback {
    const char* what;
    const char* type;
    std::function<void(BeepDriver&)> play;
    int park_at;
    bool looping = false;
};

const HeldPlayback kHeldPlaybacks[] = {
    {"PASSIVE tone", "PASSIVE", [](BeepDriver& b) { b.play_tone(440, kEndlessMs); }, 0},
    {"PASSIVE buzz", "PASSIVE", [](BeepDriver& b) { b.play_buzz(std::nullopt, kEndlessMs); }, 0},
    {"ACTIVE buzz", "ACTIVE", [](BeepDriver& b) { b.play_buzz(std::nullopt, kEndlessMs); }, 0},
    {"PASSIVE looping alert", "PASSIVE", [](BeepDriver& b) { b.start_alert("warning", true); }, 4, true},
    {"ACTIVE looping alert", "ACTIVE", [](BeepDriver& b) { b.start_alert("countdown", true); }, 8, true},
};

TEST(BeepThreads, CleanupEndsAPlaybackOnAnotherThreadAndWaitsForItBeforeReleasing) {
    for (const HeldPlayback& row : kHeldPlaybacks) {
        SCOPED_TRACE(row.what);
        sim::reset();
        BeepDriver b(kBuzzer, row.type);
        Finished finished(b);
        auto gate = SoundGate::attach(row.park_at, &b);
        Player player([&] { row.play(b); });
        ASSERT_TRUE(gate->wait_parked());
        const std::size_t emitted = finished.size();
        b.cleanup();
        player.thread.join();
        EXPECT_EQ(player.error, "");
        EXPECT_EQ(calls_after_release(), std::vector<std::string>{});
        EXPECT_TRUE(sim::pin_state(kBuzzer).released);
        EXPECT_EQ(finished.size(), emitted) << "a playback that cleanup ended emits nothing more";
        // The buzzer refuses new playbacks once cleaned up.
        EXPECT_THAT(test::error_text<std::runtime_error>([&] { b.play_buzz(); }), HasSubstr("cleaned up"));
    }
}

TEST(BeepThreads, DestroyingTheBuzzerEndsAPlaybackOnAnotherThreadAndWaitsForIt) {
    for (const HeldPlayback& row : kHeldPlaybacks) {
        SCOPED_TRACE(row.what);
        sim::reset();
        auto b = std::make_unique<BeepDriver>(kBuzzer, row.type);
        BeepDriver* buzzer = b.get();
        Finished finished(*b);
        auto gate = SoundGate::attach(row.park_at, buzzer);
        Player player([&row, buzzer] { row.play(*buzzer); });
        ASSERT_TRUE(gate->wait_parked());
        const std::size_t emitted = finished.size();
        b.reset();
        const std::size_t journal_at_end = sim::journal().size();
        player.thread.join();
        EXPECT_EQ(player.error, "");
        EXPECT_EQ(sim::journal().size(), journal_at_end) << "the buzzer was freed under its playback";
        EXPECT_EQ(finished.size(), emitted) << "a playback that the destructor ended emits nothing more";
        EXPECT_EQ(sim::level(kBuzzer), 0) << "silent";
    }
}

TEST(BeepThreads, CleanupFromAReceiverOnThePlayingThreadEndsThePlaybackThere) {
    for (const char* type : {"PASSIVE", "ACTIVE"}) {
        SCOPED_TRACE(type);
        sim::reset();
        BeepDriver b(kBuzzer, type);
        Finished finished(b);
        QObject::connect(&b, &BeepDriver::buzz_finished, [&b] { b.cleanup(); });
        EXPECT_NO_THROW(b.start_alert("countdown", true));
        EXPECT_EQ(finished.names(), QStringList{"countdown"});
        EXPECT_EQ(calls_after_release(), std::vector<std::string>{});
        EXPECT_TRUE(sim::pin_state(kBuzzer).released);
    }
}

TEST(BeepThreads, APinTheBoardReleasesUnderAPlaybackEndsItQuietly) {
    for (const HeldPlayback& row : kHeldPlaybacks) {
        SCOPED_TRACE(row.what);
        sim::reset();
        BeepDriver b(kBuzzer, row.type);
        Finished finished(b);
        // A looping playback whose next switch did not end it is stopped after a few passes
        // more; a tone or buzz only a stop ends, on the released pin.
        std::atomic<int> after_release{0};
        std::atomic<bool> board_released{false};
        QObject::connect(&b, &BeepDriver::buzz_finished, [&] {
            if (board_released && ++after_release == 3) b.stop_buzz();
        });
        auto gate = SoundGate::attach(row.park_at, &b);
        Player player([&] { row.play(b); });
        ASSERT_TRUE(gate->wait_parked());
        // Taken as soon as the gate lets the playback go on into its wait.
        gate->open();
        gpio::cleanup();
        board_released = true;
        if (!row.looping) b.stop_buzz();
        player.thread.join();
        EXPECT_EQ(player.error, "") << "the release reached the playing thread";
        EXPECT_LE(after_release.load(), 1);
    }
}

} // namespace
} // namespace tavix::test::light_sound
