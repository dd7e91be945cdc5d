// What a buzz_finished receiver may meet: a receiver that deletes the buzzer on the playing
// thread, and the program's handlers held (a clean-up, the end of the application), when no
// playback reports anything.
#include "light_sound_fixture.h"

#include <functional>
#include <optional>
#include <thread>

namespace tavix::test::light_sound {
namespace {

TEST(BeepReceivers, AReceiverMayDeleteTheBuzzerOnThePlayingThread) {
    struct Row {
        const char* what;
        const char* type;
        std::function<void(BeepDriver&)> play;
        QString first;  // the emission whose receiver deletes the buzzer
    };
    const Row rows[] = {
        {"PASSIVE tone", "PASSIVE", [](BeepDriver& b) { b.play_tone(440, 300); }, "single"},
        // Deleted at the tone's emission, before the buzz's own.
        {"PASSIVE buzz", "PASSIVE", [](BeepDriver& b) { b.play_buzz(std::nullopt, 300); }, "single"},
        {"ACTIVE buzz", "ACTIVE", [](BeepDriver& b) { b.play_buzz(std::nullopt, 300); }, "single"},
        {"looping PASSIVE alert", "PASSIVE", [](BeepDriver& b) { b.start_alert("countdown", true); }, "countdown"},
        {"ACTIVE alert", "ACTIVE", [](BeepDriver& b) { b.start_alert("error"); }, "error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim::reset();
        auto* b = new BeepDriver(kBuzzer, row.type);
        QStringList seen;
        bool later_receiver_ran = false;
        QObject::connect(b, &BeepDriver::buzz_finished, [&](const QString& name) {
            seen << name;
            delete b;
            b = nullptr;
        });
        QObject::connect(b, &BeepDriver::buzz_finished, [&] { later_receiver_ran = true; });
        BeepDriver& buzzer = *b;
        std::size_t journal_at_delete = 0;
        QObject::connect(b, &QObject::destroyed, [&] { journal_at_delete = sim::journal().size(); });
        EXPECT_NO_THROW(row.play(buzzer));
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(seen, QStringList{row.first});
        EXPECT_FALSE(later_receiver_ran);
        EXPECT_EQ(sim::journal().size(), journal_at_delete) << "the playback went on with the deleted buzzer";
        EXPECT_EQ(sim::level(kBuzzer), 0) << "silent";
    }
}

// The deleting receiver runs on a thread of its own while another thread plays a looping
// alert: the destructor still ends that playback and waits until it has left.
TEST(BeepReceivers, DeletedFromAReceiverTheBuzzerStillWaitsForThePlaybacksOfOtherThreads) {
    for (const char* type : {"PASSIVE", "ACTIVE"}) {
        SCOPED_TRACE(type);
        sim::reset();
        auto* b = new BeepDriver(kBuzzer, type);
        Finished finished(*b);
        std::atomic<std::thread::id> deleter{};
        QObject::connect(b, &BeepDriver::buzz_finished, [&] {
            if (std::this_thread::get_id() == deleter.load()) delete b;
        });
        BeepDriver& buzzer = *b;
        bool deleted = false;
        QObject::connect(b, &QObject::destroyed, [&] { deleted = true; });
        Player looping([&buzzer] { buzzer.start_alert("warning", true); });
        ASSERT_TRUE(wait_until([&] { return finished.size() >= 2; }));
        Player deleting([&buzzer, &deleter] {
            deleter.store(std::this_thread::get_id());
            buzzer.play_buzz(std::nullopt, 50);
        });
        deleting.thread.join();
        if (!deleted) {
            ADD_FAILURE() << "the receiver did not delete the buzzer: " << deleting.error;
            buzzer.stop_buzz();
            looping.thread.join();
            delete b;
            continue;
        }
        const std::size_t journal_at_end = sim::journal().size();
        looping.thread.join();
        EXPECT_EQ(deleting.error, "");
        EXPECT_EQ(looping.error, "");
        EXPECT_EQ(sim::journal().size(), journal_at_end) << "the looping playback went on after the deletion";
        EXPECT_EQ(sim::level(kBuzzer), 0) << "silent";
    }
}

// Each playback, once with the handlers free and once held from before it starts: held, it
// reports nothing, however it ends.
TEST(BeepReceivers, WhileTheHandlersAreHeldNoPlaybackEmits) {
    enum class End { Itself, Stop, Interrupt };
    struct Row {
        const char* what;
        const char* type;
        std::function<void(BeepDriver&)> play;
        End end;
        QStringList free;  // what it emits while the handlers are free
    };
    const Row rows[] = {
        {"PASSIVE tone", "PASSIVE", [](BeepDriver& b) { b.play_tone(440, 300); }, End::Itself, {"single"}},
        {"PASSIVE buzz", "PASSIVE", [](BeepDriver& b) { b.play_buzz(std::nullopt, 300); }, End::Itself,
         {"single", "single"}},
        {"ACTIVE alert", "ACTIVE", [](BeepDriver& b) { b.start_alert("error"); }, End::Itself, {"error"}},
        {"ACTIVE buzz, stopped", "ACTIVE", [](BeepDriver& b) { b.play_buzz(std::nullopt, kEndlessMs); }, End::Stop,
         {"single"}},
        {"looping PASSIVE alert, stopped", "PASSIVE", [](BeepDriver& b) { b.start_alert("success", true); },
         End::Stop, {"success"}},
        {"PASSIVE tone, interrupted", "PASSIVE", [](BeepDriver& b) { b.play_tone(440, kEndlessMs); },
         End::Interrupt, {"single"}},
    };
    for (const Row& row : rows) {
        for (const bool held : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (held ? ", held" : ", free"));
            sim::reset();
            tavix::detail::clear_interrupt();
            BeepDriver b(kBuzzer, row.type);
            Finished finished(b);
            std::optional<tavix::detail::HandlerHoldScope> hold;
            if (held) hold.emplace();
            // Held at its first sound, so that the stop comes while it plays.
            auto gate = SoundGate::attach(row.end == End::Itself ? -1 : 0, &b);
            Player player([&] { row.play(b); });
            if (row.end != End::Itself) {
                ASSERT_TRUE(gate->wait_parked());
                if (row.end == End::Stop)
                    b.stop_buzz();
                else
                    request_interrupt();
            }
            player.thread.join();
            EXPECT_EQ(player.error, "");
            EXPECT_EQ(finished.names(), held ? QStringList{} : row.free);
            EXPECT_EQ(sim::level(kBuzzer), 0) << "silent";
        }
    }
    tavix::detail::clear_interrupt();
}

} // namespace
} // namespace tavix::test::light_sound
