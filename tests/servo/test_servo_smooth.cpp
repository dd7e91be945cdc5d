// Smooth moves: the worker's steps on the virtual clock, the duty sequence and events, the
// final hold and settling, and moves that are stopped, replaced, cleaned up or destroyed
// while they run.
#include "servo_fixture.h"

#include <QPointer>
#include <gmock/gmock.h>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace tavix::test::servo {
namespace {

using ::testing::ElementsAre;

// The duties of a move's steps: the first duty change after the jump to its start angle.
std::vector<Duty> step_duties(const HistoryMark& mark, std::size_t skip = 1) {
    const auto all = mark.duties();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end()};
}

TEST(SmoothMove, FromZeroToOneEightyInTwentyStepsThenHoldAndSettle) {
    AngleDrive servo("positional", kPin);
    stand_at(servo, 0);
    EventLog log(servo);
    auto observer = StepGate::attach(-1);
    const HistoryMark mark;
    servo.move_to(std::nullopt, 180.0);
    EXPECT_TRUE(servo.is_moving());
    EXPECT_FALSE(servo.pulse_off_enabled.load()) << "pulse-off is off while the worker steps";
    ASSERT_NE(servo.movement_worker(), nullptr);
    EXPECT_EQ(servo.movement_worker()->pre_delay_ms, 0) << "no way to the start angle";
    EXPECT_TRUE(log.listened.empty()) << "the start reaches the servo's thread after move_to returns";

    ASSERT_TRUE(wait_final_hold(servo));
    std::vector<Duty> expected{{2.5, 0}};  // the start angle, driven at the call
    for (int i = 0; i <= 20; ++i) expected.push_back({2.5 + 0.5 * i, 50 * i});
    expected.push_back({12.5, 1000});  // the final hold at the end angle
    EXPECT_EQ(mark.duties(), expected);
    EXPECT_EQ(observer->worker_changes(), 21) << "every step is written on the worker thread";
    EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'duration_ms': 1000, 'end_angle': 180.0, 'start_angle': 0.0}",
                                        "ON_MOVE_COMPLETE {'final_angle': 180.0}"}));
    for (const auto& seen : log.listened) EXPECT_EQ(seen.thread, QThread::currentThread());
    EXPECT_FALSE(log.listened.back().moving);
    EXPECT_FALSE(servo.is_moving()) << "not moving during the final hold";
    EXPECT_EQ(servo.get_angle(), 180.0);

    // 300 ms of pulses at the end angle, then the settings of before come back at 350 ms.
    const HistoryMark hold;
    EXPECT_TRUE(servo.pulse_off_enabled.load());
    EXPECT_EQ(servo.pulse_hold_ms.load(), 300);
    fire_due(servo.pwm_off_timer(), hold);
    EXPECT_THAT(hold.duties(), ElementsAre(Duty{0.0, 300}));
    EXPECT_EQ(servo.restore_timer().interval(), 350);
    fire_due(servo.restore_timer(), hold);
    EXPECT_TRUE(servo.pulse_off_enabled.load());
    EXPECT_EQ(servo.pulse_hold_ms.load(), 80);
    EXPECT_EQ(log.listened.size(), 2u);
}

TEST(SmoothMove, EveryTimerOfTheServoIsPreciseSoNoneFiresEarly) {
    // Qt's default coarse timers may fire up to 5 % early: a settling of 350 ms would give the
    // settings back after 333 ms.
    AngleDrive servo("positional", kPin);
    const std::pair<const char*, const QTimer*> timers[] = {
        {"switch-off", &servo.pwm_off_timer()},
        {"completion", &servo.completion_timer()},
        {"settling", &servo.restore_timer()},
    };
    for (const auto& [name, timer] : timers) EXPECT_EQ(timer->timerType(), Qt::PreciseTimer) << name;
}

TEST(SmoothMove, StepsAndSleepsFollowDurationAndPause) {
    struct Row {
        int duration_ms;
        int pause_ms;
        int steps;
        int sleep_ms;
        int reported_ms;  // "duration_ms" of the start event
    };
    const Row rows[] = {
        {1000, 30, 20, 50, 1000}, {999, 30, 19, 52, 999}, {300, 30, 10, 31, 300}, {10, 30, 10, 31, 10},
        {0, 30, 10, 31, 1},       {-50, 30, 10, 31, 1},   {1000, 0, 50, 20, 1000}, {1000, 100, 10, 101, 1000},
        {2000, 30, 40, 50, 2000},
    };
    for (const Row& row : rows) {
        AngleDrive servo("positional", kPin);
        stand_at(servo, 0);
        servo.smooth_step_pause_ms = row.pause_ms;
        EventLog log(servo);
        const HistoryMark mark;
        servo.move_to(std::nullopt, 90, row.duration_ms);
        ASSERT_TRUE(wait_final_hold(servo)) << row.duration_ms;
        const auto plan = servo.movement_worker()->plan();
        EXPECT_EQ(plan.steps, row.steps) << row.duration_ms << "/" << row.pause_ms;
        EXPECT_EQ(plan.sleep_ms, row.sleep_ms) << row.duration_ms << "/" << row.pause_ms;
        auto steps = step_duties(mark);
        steps.pop_back();  // the final hold
        ASSERT_EQ(steps.size(), static_cast<std::size_t>(row.steps + 1)) << row.duration_ms << "/" << row.pause_ms;
        for (int i = 0; i <= row.steps; ++i) {
            EXPECT_EQ(steps[i].at_ms, i * row.sleep_ms) << row.duration_ms << "/" << row.pause_ms << " step " << i;
            EXPECT_DOUBLE_EQ(steps[i].duty, ServoMotor::_angle_to_duty(90.0 / row.steps * i));
        }
        ASSERT_FALSE(log.listened.empty());
        EXPECT_EQ(log.listened[0].event.data.value("duration_ms"), QVariant(qint64(row.reported_ms)));
    }
}

TEST(SmoothMove, SweepJumpsToItsStartAndWaitsForTheServoToGetThere) {
    AngleDrive servo("positional", kPin);  // standing at 90
    EventLog log(servo);
    const HistoryMark mark;
    servo.sweep();
    EXPECT_EQ(servo.get_angle(), 0.0) << "the jump to the start angle";
    EXPECT_EQ(last_duty(), 2.5);
    ASSERT_TRUE(wait_final_hold(servo));
    EXPECT_EQ(servo.movement_worker()->pre_delay_ms, 300);
    const auto duties = mark.duties();
    ASSERT_EQ(duties.size(), 1u + 41u + 1u);
    EXPECT_EQ(duties.front(), (Duty{2.5, 0}));
    EXPECT_EQ(duties[1], (Duty{2.5, 300})) << "the first step after the pre-delay";
    EXPECT_EQ(duties[41], (Duty{12.5, 2300}));
    EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'duration_ms': 2000, 'end_angle': 180.0, 'start_angle': 0.0}",
                                        "ON_MOVE_COMPLETE {'final_angle': 180.0}"}));
}

TEST(SmoothMove, AnglesAreSteppedUnclampedAndDutiesStayInRange) {
    struct Row {
        double from, to;
        int duration_ms;
    };
    for (const Row& row : {Row{0, 200, 500}, Row{-20, 20, 200}, Row{45, 45, 500}, Row{180, -90, 300}}) {
        AngleDrive servo("positional", kPin);
        stand_at(servo, row.from);
        const HistoryMark mark;
        QObject context;
        std::vector<double> angles;
        servo.move_to(row.from, row.to, row.duration_ms);
        ASSERT_TRUE(wait_final_hold(servo));
        const auto plan = servo.movement_worker()->plan();
        auto steps = step_duties(mark);
        steps.pop_back();
        ASSERT_EQ(steps.size(), static_cast<std::size_t>(plan.steps + 1));
        for (std::int64_t i = 0; i <= plan.steps; ++i) {
            const double angle = row.from + (row.to - row.from) / static_cast<double>(plan.steps) * static_cast<double>(i);
            EXPECT_DOUBLE_EQ(steps[i].duty, ServoMotor::_angle_to_duty(angle)) << row.from << " -> " << row.to;
            EXPECT_GE(steps[i].duty, 2.5);
            EXPECT_LE(steps[i].duty, 12.5);
        }
        EXPECT_EQ(steps.back().at_ms, plan.steps * plan.sleep_ms) << "the move lasts its duration";
        EXPECT_EQ(servo.get_angle(), row.to);
    }
}

TEST(SmoothMove, AMoveCancelsAPendingCompletionOfAStart) {
    AngleDrive servo("positional", kPin);
    EventLog log(servo);
    servo.set_angle(10);
    servo.start();
    servo.move_to(std::nullopt, 20, 100);
    EXPECT_FALSE(servo.completion_timer().isActive());
    ASSERT_TRUE(wait_final_hold(servo));
    EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'angle': 10.0}",
                                        "ON_MOVE_START {'duration_ms': 100, 'end_angle': 20.0, 'start_angle': 10.0}",
                                        "ON_MOVE_COMPLETE {'final_angle': 20.0}"}));
}

TEST(SmoothMove, StopWhileTheWorkerStepsEndsTheMoveAndRestoresTheSettings) {
    struct Row {
        bool pulse_off;
        int hold_ms;
    };
    for (const Row& row : {Row{true, 80}, Row{false, 123}}) {
        sim::reset();
        AngleDrive servo("positional", kPin);
        stand_at(servo, 0);
        servo.pulse_off_enabled = row.pulse_off;
        servo.pulse_hold_ms = row.hold_ms;
        auto gate = StepGate::attach(3);
        EventLog log(servo);
        const HistoryMark mark;
        servo.move_to(std::nullopt, 180);
        SmoothMovementWorker* worker = servo.movement_worker();
        gate->hold(worker);
        ASSERT_TRUE(gate->wait_parked());
        ASSERT_TRUE(wait_until([&] { return log.count(EventType::ON_MOVE_START) == 1; }));

        servo.stop();
        EXPECT_TRUE(worker->isFinished()) << "stop waits for the worker";
        EXPECT_EQ(servo.movement_worker(), worker) << "the servo keeps referring to it";
        EXPECT_FALSE(servo.is_moving());
        EXPECT_EQ(servo.pulse_off_enabled.load(), row.pulse_off) << "the setting of before the move";
        EXPECT_EQ(servo.pulse_hold_ms.load(), row.hold_ms);
        process_events();
        EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'duration_ms': 1000, 'end_angle': 180.0, 'start_angle': 0.0}",
                                            "ON_MOVE_ABORT {'reason': 'stop_called'}"}))
            << "the worker's own abort and final hold never reach the servo";
        EXPECT_FALSE(servo.restore_timer().isActive());
        EXPECT_FALSE(servo.pwm_off_timer().isActive());
        EXPECT_EQ(mark.duty_values(), (std::vector<double>{2.5, 2.5, 3.0, 3.5, 4.0, 0.0}));
    }
}

TEST(SmoothMove, AStopRequestSeenWhileConnectedAbortsAndTheFinalHoldFollows) {
    AngleDrive servo("positional", kPin);
    stand_at(servo, 0);
    auto gate = StepGate::attach(2);
    EventLog log(servo);
    servo.move_to(std::nullopt, 90, 500);
    SmoothMovementWorker* worker = servo.movement_worker();
    gate->hold(worker);
    ASSERT_TRUE(gate->wait_parked());
    worker->request_stop();
    ASSERT_TRUE(wait_final_hold(servo));
    EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'duration_ms': 500, 'end_angle': 90.0, 'start_angle': 0.0}",
                                        "ON_MOVE_ABORT {'reason': 'stop_requested'}"}));
    EXPECT_FALSE(servo.is_moving());
    EXPECT_EQ(last_duty(), 7.5) << "the end angle is held";
    fire(servo.restore_timer());
    EXPECT_TRUE(servo.pulse_off_enabled.load());
    EXPECT_EQ(servo.pulse_hold_ms.load(), 80);
}

TEST(SmoothMove, ASecondMoveReplacesARunningOneWithoutItsCompletionOrHold) {
    AngleDrive servo("positional", kPin);
    stand_at(servo, 0);
    servo.pulse_hold_ms = 90;
    auto gate = StepGate::attach(2);
    EventLog log(servo);
    const HistoryMark mark;
    servo.move_to(std::nullopt, 180);
    QPointer<SmoothMovementWorker> first = servo.movement_worker();
    gate->hold(first);
    ASSERT_TRUE(gate->wait_parked());
    ASSERT_TRUE(wait_until([&] { return log.count(EventType::ON_MOVE_START) == 1; }));

    servo.move_to(std::nullopt, 90, 500);
    EXPECT_TRUE(servo.is_moving());
    EXPECT_TRUE(first.isNull()) << "the first ended within the wait and was let go";
    EXPECT_EQ(servo.retired_workers(), 0u);
    EXPECT_FALSE(servo.pulse_off_enabled.load());
    ASSERT_TRUE(wait_final_hold(servo));
    EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'duration_ms': 1000, 'end_angle': 180.0, 'start_angle': 0.0}",
                                        "ON_MOVE_START {'duration_ms': 500, 'end_angle': 90.0, 'start_angle': 18.0}",
                                        "ON_MOVE_COMPLETE {'final_angle': 90.0}"}));
    const auto duties = mark.duty_values();
    EXPECT_EQ(std::count(duties.begin(), duties.end(), 12.5), 0) << "the first move's end is never held";
    fire(servo.restore_timer());
    EXPECT_TRUE(servo.pulse_off_enabled.load());
    EXPECT_EQ(servo.pulse_hold_ms.load(), 90) << "the settings of before the first move";
}

TEST(SmoothMove, ACompletionStillQueuedIsDroppedWhenTheMoveIsStoppedOrReplaced) {
    for (bool replace : {false, true}) {
        AngleDrive servo("positional", kPin);
        stand_at(servo, 0);
        EventLog log(servo);
        servo.move_to(std::nullopt, 30, 100);
        // On the virtual clock the worker is done at once; its events wait in the queue.
        ASSERT_TRUE(servo.movement_worker()->wait(10000));
        if (replace) {
            servo.move_to(std::nullopt, 60, 100);
            ASSERT_TRUE(wait_final_hold(servo));
            EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'duration_ms': 100, 'end_angle': 60.0, 'start_angle': 30.0}",
                                                "ON_MOVE_COMPLETE {'final_angle': 60.0}"}));
        } else {
            servo.stop();
            process_events();
            EXPECT_EQ(log.texts(), QStringList{"ON_MOVE_ABORT {'reason': 'stop_called'}"});
            EXPECT_FALSE(servo.restore_timer().isActive()) << "no final hold after a stop";
            EXPECT_TRUE(servo.pulse_off_enabled.load());
        }
        EXPECT_EQ(log.count(EventType::ON_MOVE_COMPLETE), replace ? 1 : 0);
    }
}

TEST(SmoothMove, StopDuringTheFinalHoldRestoresTheSettingsAtOnce) {
    AngleDrive servo("positional", kPin);
    servo.pulse_hold_ms = 60;
    EventLog log(servo);
    servo.move_to(std::nullopt, 100, 100);
    ASSERT_TRUE(wait_final_hold(servo));
    servo.stop();
    EXPECT_FALSE(servo.restore_timer().isActive());
    EXPECT_FALSE(servo.pwm_off_timer().isActive());
    EXPECT_EQ(servo.pulse_hold_ms.load(), 60);
    EXPECT_EQ(last_duty(), 0.0);
    EXPECT_EQ(log.count(EventType::ON_MOVE_ABORT), 0) << "the move had ended";
}

TEST(SmoothMove, CleanupWithAMoveRunningStopsItAndReleasesThePin) {
    AngleDrive servo("positional", kPin);
    auto gate = StepGate::attach(1);
    EventLog log(servo);
    servo.move_to(std::nullopt, 0);
    SmoothMovementWorker* worker = servo.movement_worker();
    gate->hold(worker);
    ASSERT_TRUE(gate->wait_parked());
    servo.cleanup();
    EXPECT_TRUE(worker->isFinished());
    EXPECT_FALSE(sim::pin_state(kPin).in_use);
    EXPECT_TRUE(servo.pulse_off_enabled.load());
    process_events();
    EXPECT_EQ(log.count(EventType::ON_MOVE_ABORT), 1);
    EXPECT_EQ(log.count(EventType::ON_MOVE_COMPLETE), 0);
}

TEST(SmoothMove, DestroyingTheServoEndsARunningMove) {
    auto* servo = new AngleDrive("positional", kPin);
    auto gate = StepGate::attach(1);
    int events = 0;
    QObject context;
    QObject::connect(servo, &ServoMotor::move_completed, &context, [&] { ++events; });
    servo->move_to(std::nullopt, 0);
    QPointer<SmoothMovementWorker> worker = servo->movement_worker();
    gate->hold(worker);
    ASSERT_TRUE(gate->wait_parked());
    delete servo;
    EXPECT_TRUE(worker.isNull()) << "the worker went with the servo, after its thread ended";
    EXPECT_FALSE(gate->parked());
    EXPECT_FALSE(sim::pin_state(kPin).in_use);
    process_events();
    EXPECT_EQ(events, 0);
}

TEST(SmoothMove, DestructionCutsALongStepShortOnTheRealClock) {
    sim::set_virtual_clock(false);
    auto* servo = new AngleDrive("positional", kPin);
    servo->smooth_step_pause_ms = 1'000'000'000;  // ten steps, sleeps of some 11 days
    servo->move_to(std::nullopt, 10, 1000);
    ASSERT_EQ(servo->movement_worker()->plan().steps, 10);
    ASSERT_TRUE(wait_until([&] { return servo->movement_worker()->isRunning(); }));
    delete servo;  // returns only once the worker has ended
    EXPECT_FALSE(sim::pin_state(kPin).in_use);
}

// ---- The worker on its own

// What a worker reported, from its thread.
struct WorkerSignals {
    mutable std::mutex mutex;
    QStringList seen;
    int progress = 0;

    explicit WorkerSignals(SmoothMovementWorker& worker) {
        QObject::connect(&worker, &SmoothMovementWorker::movement_started, [this](const QVariantMap&) { add("started"); });
        QObject::connect(&worker, &SmoothMovementWorker::movement_progress, [this](double) {
            std::lock_guard lock(mutex);
            ++progress;
        });
        QObject::connect(&worker, &SmoothMovementWorker::movement_completed,
                         [this](const QVariantMap& d) { add("completed " + text_form(d)); });
        QObject::connect(&worker, &SmoothMovementWorker::movement_aborted,
                         [this](const QVariantMap& d) { add("aborted " + text_form(d)); });
    }
    void add(const QString& what) {
        std::lock_guard lock(mutex);
        if (progress) seen << QString("progress x%1").arg(std::exchange(progress, 0));
        seen << what;
    }
    QStringList list() const {
        std::lock_guard lock(mutex);
        return seen;
    }
};

TEST(SmoothWorker, ReportsItsStepsAndEnds) {
    struct Row {
        int pre_delay_ms;
        bool stop_first;
        QStringList signals;
    };
    const Row rows[] = {
        {0, false, {"started", "progress x11", "completed {'final_angle': 10.0}"}},
        {0, true, {"started", "aborted {'reason': 'stop_requested'}"}},
        {40, true, {"started", "aborted {'reason': 'stop_requested'}"}},
        {40, false, {"started", "progress x11", "completed {'final_angle': 10.0}"}},
    };
    for (const Row& row : rows) {
        SmoothMovementWorker worker(0, 10, 100, 30, row.pre_delay_ms);
        WorkerSignals reported(worker);
        if (row.stop_first) worker.request_stop();
        const HistoryMark mark;
        worker.start();
        ASSERT_TRUE(worker.wait(10000));
        EXPECT_EQ(reported.list(), row.signals) << row.pre_delay_ms << " " << row.stop_first;
        if (!row.stop_first) {
            EXPECT_EQ(mark.now_ms(), row.pre_delay_ms + 10 * 31);
        }
    }
}

TEST(SmoothWorker, AnErrorInARunEndsItWithTheErrorText) {
    SmoothMovementWorker worker(0, 90, 100);
    QObject::connect(&worker, &SmoothMovementWorker::movement_progress, [](double angle) {
        if (angle > 20) throw std::runtime_error("servo seized");
    });
    WorkerSignals reported(worker);
    worker.start();
    ASSERT_TRUE(worker.wait(10000));
    EXPECT_EQ(reported.list(), (QStringList{"started", "progress x3", "aborted {'error': 'servo seized'}"}));
}

} // namespace
} // namespace tavix::test::servo
