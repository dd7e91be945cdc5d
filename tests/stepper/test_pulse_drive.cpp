// The stepper component on the simulated board's virtual clock: construction, the settings it
// hands its workers, finite and continuous motions with their end signals, stops from other
// threads, replacing a running motion, clean-up, refused arguments and destruction while a
// worker runs.
#include "stepper_fixture.h"

#include "tavix/app.h"

#include <QScopeGuard>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace tavix::test::stepper {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::vector<std::string> journal_lines() { return sim::journal_text(); }

// The whole journal is compared, not single entries, so both the order of the GPIO calls and the
// absence of further ones are fixed. The numbering is set to BCM just when getmode() gives None.
// DIR (20) and STEP (21) are first set up, then driven low, and ENABLE (16) follows with its own
// setup and low level when it is given.
TEST(PulseDriveConstruction, SetsItsPinsUpAsLowOutputs) {
    struct Row {
        const char* what;
        std::function<void()> before;
        std::optional<int> enable;
        std::vector<std::string> journal;
    };
    const Row rows[] = {
        {"no numbering yet, no enable pin", [] {}, std::nullopt,
         {"getmode() -> None", "setmode(BCM)", "setup(20, OUT)", "setup(21, OUT)", "output(20, LOW)",
          "output(21, LOW)"}},
        {"numbering already chosen, enable pin", [] { gpio::setmode(gpio::BCM); }, kEnable,
         {"getmode() -> BCM", "setup(20, OUT)", "setup(21, OUT)", "output(20, LOW)", "output(21, LOW)",
          "setup(16, OUT)", "output(16, LOW)"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The chosen numbering belongs to the simulated board and not to the drive, so without a
        // reset the second row's BCM would still hold for a row added after it.
        sim::reset();
        r.before();
        // Drops what the row's own preparation wrote, such as its setmode call. The journal then
        // starts with the constructor's getmode().
        sim::clear_journal();
        PulseDrive drive(kDir, kStep, r.enable);
        EXPECT_EQ(journal_lines(), r.journal);
        EXPECT_EQ(drive.get_direction(), true);
        EXPECT_EQ(drive.get_speed(), 800.0);
        EXPECT_EQ(drive.get_accel(), 500);
        EXPECT_EQ(drive.get_decel(), 500);
        EXPECT_EQ(drive.worker(), nullptr);
        EXPECT_EQ(drive.parent(), nullptr);
    }
}

// The given time is cut to whole microseconds and then held at 30 or more: 45.9 is stored as 45,
// 31 stays 31, while 10 and -7 both end as 30. The rows 30 and 31 sit on either side of the edge.
TEST(PulseDriveConstruction, DefaultPulseHighTimeHasAFloorOf30) {
    const std::pair<double, qint64> rows[] = {{10, 30}, {30, 30}, {31, 31}, {120, 120}, {45.9, 45}, {-7, 30}};
    for (const auto& [given, stored] : rows) {
        sim::reset();
        PulseDrive drive(kDir, kStep, std::nullopt, given);
        EXPECT_EQ(drive.default_pulse_high_us, stored) << given;
    }
    // NaN has no whole-number value, so the constructor throws instead of falling back to the
    // floor of 30.
    EXPECT_EQ(error_text<std::invalid_argument>([] { PulseDrive(kDir, kStep, std::nullopt, kNaN); }),
              "cannot convert float NaN to integer");
}

// DIR is set up before STEP, so a failure on STEP leaves DIR in use. C++ runs no destructor for an
// object whose constructor threw, and the test fixes that the constructor does not release the
// earlier pin either.
TEST(PulseDriveConstruction, AGpioFailureEndsItAndLeavesEarlierPinsSetUp) {
    sim::inject_failure({.op = "setup", .pin = kStep, .message = "line busy"});
    EXPECT_EQ(error_text<std::runtime_error>([] { PulseDrive(kDir, kStep); }), "line busy");
    EXPECT_TRUE(sim::pin_state(kDir).in_use);
    EXPECT_FALSE(sim::pin_state(kStep).in_use);
}

// GoogleTest makes a new fixture object for each test, so the drive is built before the test body
// starts. Its construction writes are therefore already in the journal: a test that counts writes
// either clears the journal first or counts the construction's own write too.
class PulseDriveTest : public ::testing::Test {
protected:
    PulseDrive drive{kDir, kStep, kEnable};
};

TEST_F(PulseDriveTest, RequestsWithNothingToDoFinishAtOnce) {
    struct Row {
        const char* what;
        std::function<void(PulseDrive&)> request;
    };
    const Row rows[] = {
        {"no pulse", [](PulseDrive& d) { d.rotate(true, 0, 500); }},
        {"negative pulses", [](PulseDrive& d) { d.rotate(true, -5, 500); }},
        {"a fraction of a pulse", [](PulseDrive& d) { d.rotate(true, 0.9, 500); }},
        {"no speed", [](PulseDrive& d) { d.rotate(true, 100, 0); }},
        {"negative speed", [](PulseDrive& d) { d.rotate(false, 100, -250); }},
        {"continuous without speed", [](PulseDrive& d) { d.rotate_continuous(true, 0); }},
        {"continuous with negative speed", [](PulseDrive& d) { d.rotate_continuous(true, -3, {.accel_ms = 10}); }},
    };
    // Idle: no worker is made.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new recorder for each row, so that the expected list holds this request's signal
        // alone.
        Ends ends = drive_ends(drive);
        r.request(drive);
        // No events are processed between the request and this check, so a signal that was queued
        // rather than emitted directly would be missing here.
        EXPECT_EQ(ends.seen(), QStringList{"finished"}) << "emitted before the request returns";
        EXPECT_EQ(drive.worker(), nullptr);
    }
    // A rotation that runs goes on.
    drive.rotate_continuous(true, 800);
    StepperWorker* running = drive.worker();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Ends ends = drive_ends(drive);
        r.request(drive);
        EXPECT_EQ(ends.seen(), QStringList{"finished"});
        // The same pointer and no stop request together show that the empty request left the
        // rotation alone. A replaced worker would fail the first check, a stopped one the second.
        EXPECT_EQ(drive.worker(), running);
        EXPECT_FALSE(running->stop_requested());
    }
    drive.cleanup();
}

// Reads the settings back from the worker that a continuous request creates. Ramps that are not
// given are 500 ms here, the minimum interval is 200 us and the pulse time is the drive's default
// of 120 us.
TEST_F(PulseDriveTest, ContinuousSettingsReachTheWorker) {
    struct Row {
        const char* what;
        std::function<void(PulseDrive&)> request;
        double f_start, f_cruise;
        qint64 accel, decel, min_interval, pulse_high;
        bool clockwise;
    };
    // Without a given start frequency, a tenth of the speed is taken, held between 10 and 60, and
    // then lowered to the speed if it is above it. Speed 50 gives 5, raised to 10; speed 5 gives
    // 0.5, raised to 10 and lowered to 5; speed 1000 gives 100, lowered to 60. A given start skips
    // the tenth and is held between 1 and the speed.
    const Row rows[] = {
        {"speed 50: a tenth, raised to 10", [](PulseDrive& d) { d.rotate_continuous(true, 50); }, 10.0, 50.0, 500,
         500, 200, 120, true},
        {"speed 5: 10 lowered to the speed", [](PulseDrive& d) { d.rotate_continuous(true, 5); }, 5.0, 5.0, 500, 500,
         200, 120, true},
        {"speed 400: a tenth", [](PulseDrive& d) { d.rotate_continuous(true, 400); }, 40.0, 400.0, 500, 500, 200,
         120, true},
        {"speed 1000: at most 60", [](PulseDrive& d) { d.rotate_continuous(true, 1000); }, 60.0, 1000.0, 500, 500,
         200, 120, true},
        {"start 0.2 given: raised to 1",
         [](PulseDrive& d) { d.rotate_continuous(true, 300, {.start_freq_pps = 0.2}); }, 1.0, 300.0, 500, 500, 200,
         120, true},
        {"start 500 given: lowered to the speed",
         [](PulseDrive& d) { d.rotate_continuous(true, 300, 500, 500, 500.0); }, 300.0, 300.0, 500, 500, 200, 120,
         true},
        {"negative ramps become 0", [](PulseDrive& d) { d.rotate_continuous(false, 400, -100, -1.5); }, 40.0, 400.0,
         0, 0, 200, 120, false},
        {"fractions of ms are cut", [](PulseDrive& d) { d.rotate_continuous(true, 400, 99.9, 250.5); }, 40.0, 400.0,
         99, 250, 200, 120, true},
        {"a short minimum interval is raised to 50",
         [](PulseDrive& d) { d.rotate_continuous(true, 400, {.min_interval_us = 20}); }, 40.0, 400.0, 500, 500, 50,
         120, true},
        {"minimum interval 200", [](PulseDrive& d) { d.rotate_continuous(true, 400, {.min_interval_us = 200}); },
         40.0, 400.0, 500, 500, 200, 120, true},
        {"a given pulse time passes unchanged",
         [](PulseDrive& d) { d.rotate_continuous(true, 400, {.pulse_high_us = 10}); }, 40.0, 400.0, 500, 500, 200,
         10, true},
        {"stored settings", [](PulseDrive& d) { d.start_rotate_continuous(); }, 60.0, 800.0, 500, 500, 200, 120,
         true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.request(drive);
        const StepperWorker* w = drive.worker();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->continuous);
        EXPECT_EQ(w->clockwise, r.clockwise);
        // Exact comparison of doubles works because the expected frequencies are whole numbers,
        // which a double holds exactly.
        EXPECT_EQ(w->f_start, r.f_start);
        EXPECT_EQ(w->f_cruise, r.f_cruise);
        EXPECT_EQ(w->t_accel_ms, r.accel);
        EXPECT_EQ(w->t_decel_ms, r.decel);
        EXPECT_EQ(w->min_interval_us, r.min_interval);
        EXPECT_EQ(w->pulse_high_us, r.pulse_high);
        EXPECT_EQ(w->dir_settle_us, 5);
        // A continuous rotation has no known number of steps, so it carries no precomputed
        // interval list. A finite move does, as the next test shows.
        EXPECT_TRUE(w->intervals_us.empty());
        // Ends this row's rotation, so that the next request starts from a drive at rest and has
        // no ramp to wait for.
        drive.cleanup();
    }
}

// The expected lists come from the same _build_trapezoid that the drive offers, so this test
// covers the arguments the drive passes on (steps, start, speed, ramps) and not the shape of the
// profile.
TEST_F(PulseDriveTest, AFiniteMoveGetsItsTrapezoid) {
    struct Row {
        const char* what;
        std::function<void(PulseDrive&)> request;
        std::vector<qint64> intervals;
        qint64 pulse_high;
        bool clockwise;
    };
    // Unlike a continuous rotation, a finite move has ramps of 0 ms unless they are given: the row
    // with accel_ms 200 expects a deceleration of 0, and the one with decel_ms 5 an acceleration
    // of 0. The default start follows the same rule as before, so 800 gives 80, lowered to 60.
    const Row rows[] = {
        {"start 40 given", [](PulseDrive& d) { d.rotate(true, 1000, 800, 500, 500, 40.0); },
         PulseDrive::_build_trapezoid(1000, 40.0, 800.0, 500, 500), 120, true},
        {"default start: 60 at speed 800", [](PulseDrive& d) { d.rotate(false, 300, 800, {.accel_ms = 200}); },
         PulseDrive::_build_trapezoid(300, 60.0, 800.0, 200, 0), 120, false},
        {"negative ramps reach the profile as 0, a fraction of a pulse is cut",
         [](PulseDrive& d) { d.rotate(true, 20.7, 800, -500, -1); }, PulseDrive::_build_trapezoid(20, 60.0, 800.0, 0, 0),
         120, true},
        {"a given pulse time passes unchanged",
         [](PulseDrive& d) { d.rotate(true, 10, 3000, {.decel_ms = 5, .pulse_high_us = 10}); },
         PulseDrive::_build_trapezoid(10, 60.0, 3000.0, 0, 5), 10, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.request(drive);
        const StepperWorker* w = drive.worker();
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->continuous);
        EXPECT_EQ(w->clockwise, r.clockwise);
        EXPECT_EQ(w->intervals_us.to_vector(), r.intervals);
        EXPECT_EQ(w->pulse_high_us, r.pulse_high);
        drive.cleanup();
    }
}

// Runs complete moves and compares the recorded pulses with the profile, interval by interval.
// This can be exact because the pulses are timed on the simulated board's virtual clock.
TEST_F(PulseDriveTest, AFiniteMoveRunsToItsLastPulseAndFinishesOnce) {
    struct Row {
        bool clockwise;
        double pulses, speed, accel, decel;
        std::optional<double> start;
        std::vector<qint64> intervals;
    };
    // The second move is too short for its ramps: getting from 40 to 800 pps in 500 ms takes (40 +
    // 800) / 2 * 0.5 = 210 steps, and it has 100 in total. The third asks for 6000 pps, about 167
    // us per step, and is held at the minimum interval of 200 us.
    const Row rows[] = {
        {true, 1000, 800, 500, 500, 40.0, PulseDrive::_build_trapezoid(1000, 40.0, 800.0, 500, 500)},
        {false, 100, 800, 500, 500, 40.0, PulseDrive::_build_trapezoid(100, 40.0, 800.0, 500, 500)},
        {true, 5, 6000, 0, 0, std::nullopt, repeated(200, 5)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.pulses << " pulses at " << r.speed);
        // Removes the construction's writes and those of the row before. The check for a single
        // DIR write below depends on it.
        sim::clear_journal();
        Ends ends = drive_ends(drive);
        drive.rotate(r.clockwise, r.pulses, r.speed, r.accel, r.decel, r.start);
        // Waits for the first end signal; the check for exactly one comes after settle, so that a
        // second report would be noticed.
        ASSERT_TRUE(wait_until([&] { return ends.size() > 0; }));
        settle(drive);
        EXPECT_EQ(ends.seen(), QStringList{"finished"});
        EXPECT_EQ(ends.threads().front(), std::this_thread::get_id()) << "re-emitted on the drive's thread";
        const Train train = step_train();
        EXPECT_EQ(train.intervals, r.intervals);
        for (qint64 high : train.highs) EXPECT_EQ(high, 120);
        EXPECT_EQ(train.final_level, 0);
        const std::vector<Write> dir = writes(kDir);
        ASSERT_EQ(dir.size(), 1u);
        EXPECT_EQ(dir[0].level, r.clockwise ? 1 : 0);
        // The driver must see a stable DIR level before the first step. The gap is exactly the
        // worker's dir_settle_us of 5.
        EXPECT_EQ(us_between(dir[0].at, train.first_rise), 5);
        EXPECT_TRUE(writes(kEnable).empty()) << "ENABLE stays as construction left it";
        EXPECT_EQ(sim::output_level(kEnable), 0);
    }
}

// Stops a motion at a known pulse and checks which pulses still come. A finite move breaks off
// after the pulse in progress, with no ramp; a continuous rotation at cruising speed still runs
// its deceleration.
TEST(PulseDriveStops, FromAnotherThreadAfterKPulses) {
    // This worker is never started. It serves to compute the ramps that the continuous row is
    // compared with.
    StepperWorker reference(kStep, kDir);
    const std::vector<qint64> trapezoid = PulseDrive::_build_trapezoid(1000, 40.0, 800.0, 500, 500);
    const std::vector<qint64> accel60 = reference._build_linear_profile(60.0, 800.0, 500);
    const std::vector<qint64> decel60 = reference._build_linear_profile(800.0, 60.0, 500);
    struct Row {
        const char* what;
        std::function<void(PulseDrive&)> request;
        int stop_at;
        std::function<void(PulseDrive&)> stop;
        std::vector<qint64> intervals;
        QString end;
    };
    const auto stop_rotation = [](PulseDrive& d) { d.stop_rotation(); };
    const auto stop_worker = [](PulseDrive& d) { d.worker()->stop(); };
    // The last row stops at pulse 250: 215 steps of acceleration and 250 - 215 = 35 steps of 1250
    // us (800 pps) have been made, and 215 steps of deceleration follow. The row stopped at pulse
    // 1000 has made its full profile and still reports the stop, because the request came before
    // the last step was over.
    const Row rows[] = {
        {"finite move, stop_rotation", [](PulseDrive& d) { d.rotate(true, 1000, 800, 500, 500, 40.0); }, 400,
         stop_rotation, std::vector<qint64>(trapezoid.begin(), trapezoid.begin() + 400), "Stopped by user."},
        {"finite move, the worker's stop", [](PulseDrive& d) { d.rotate(true, 1000, 800, 500, 500, 40.0); }, 17,
         stop_worker, std::vector<qint64>(trapezoid.begin(), trapezoid.begin() + 17), "Stopped by user."},
        {"finite move, stopped during its last pulse", [](PulseDrive& d) { d.rotate(true, 1000, 800, 500, 500, 40.0); },
         1000, stop_rotation, trapezoid, "Stopped by user."},
        {"stored continuous rotation, stop_rotation", [](PulseDrive& d) { d.start_rotate_continuous(); }, 250,
         stop_rotation, concat({accel60, repeated(1250, 250 - accel60.size()), decel60}), "Stopped by user."},
    };
    ASSERT_EQ(accel60.size(), 215u);  // (60 + 800) / 2 * 0.5
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        sim::reset();
        PulseDrive d(kDir, kStep);
        // The gate is in place before the request starts the worker; otherwise the pulse at which
        // it should hold could already have passed.
        HeldGate gate(r.stop_at);
        Ends ends = drive_ends(d);
        r.request(d);
        ASSERT_TRUE(gate->wait_until_held());
        // Joining before the release guarantees that the stop request is set while the worker is
        // still held inside pulse stop_at. Releasing first would leave the number of further
        // pulses to the scheduler.
        std::thread([&] { r.stop(d); }).join();
        gate->release();
        ASSERT_TRUE(wait_until([&] { return ends.size() > 0; }));
        settle(d);
        EXPECT_EQ(ends.seen(), QStringList{"aborted: " + r.end}) << "no finished after a stop";
        const Train train = step_train();
        EXPECT_EQ(train.intervals, r.intervals);
        EXPECT_EQ(train.final_level, 0);
    }
}

// Covers both cases of nothing running: no worker yet, and a worker that has ended but is still
// kept by the drive. The ended one must not be marked as stopped, and no pin may be written.
TEST_F(PulseDriveTest, StopRotationWithoutARunningWorkerDoesNothing) {
    drive.stop_rotation();
    EXPECT_EQ(drive.worker(), nullptr);
    drive.rotate(true, 3, 800);
    settle(drive);
    sim::clear_journal();
    drive.stop_rotation();
    EXPECT_FALSE(drive.worker()->stop_requested());
    EXPECT_TRUE(sim::journal().empty());
}

// The new request stops the running rotation and waits for it (its deceleration included);
// the old worker's report reaches the drive only after the request has returned, ahead of the
// new move's own.
TEST_F(PulseDriveTest, ANewRequestReplacesARunningMotion) {
    // The acceleration from 40 to 800 pps takes 210 steps, so at pulse 300 the rotation has been
    // cruising for 90 steps and will decelerate when stopped.
    HeldGate gate(300);
    Ends ends = drive_ends(drive);
    drive.rotate_continuous(true, 800, {.start_freq_pps = 40.0});
    ASSERT_TRUE(gate->wait_until_held());
    StepperWorker* old = drive.worker();
    // The old worker is held inside its 300th pulse; it ends once it has seen the stop.
    std::thread releaser([&] {
        while (!old->stop_requested()) std::this_thread::yield();
        gate->release();
    });
    drive.rotate(false, 50, 1000, 0, 0);
    releaser.join();
    // The old worker has ended by now, but its report is queued for this thread, which has
    // processed no events since the request.
    EXPECT_TRUE(ends.seen().isEmpty()) << "nothing delivered while the request ran";
    EXPECT_NE(drive.worker(), nullptr);
    ASSERT_TRUE(wait_until([&] { return ends.size() == 2; }));
    settle(drive);
    EXPECT_EQ(ends.seen(), (QStringList{"aborted: Stopped by user.", "finished"}));

    StepperWorker reference(kStep, kDir);
    const std::vector<Write> dir = writes(kDir);
    ASSERT_EQ(dir.size(), 3u);  // construction, the rotation, the move
    EXPECT_EQ(dir[1].level, 1);
    EXPECT_EQ(dir[2].level, 0);
    const Train train = step_train();
    // 210 steps up, 90 at 1250 us and 210 down make 510 intervals, which the 50 of the new move
    // follow.
    const std::vector<qint64> rotation = concat({reference._build_linear_profile(40.0, 800.0, 500), repeated(1250, 90),
                                                 reference._build_linear_profile(800.0, 40.0, 500)});
    // Must be an assertion that ends the test: the iterator arithmetic below would leave the
    // vector if the train were shorter.
    ASSERT_EQ(train.size(), rotation.size() + 50);
    // The rotation's last interval runs to the move's first rise (DIR written and settled in between).
    EXPECT_EQ(std::vector<qint64>(train.intervals.begin(), train.intervals.begin() + rotation.size() - 1),
              std::vector<qint64>(rotation.begin(), rotation.end() - 1));
    // The move has no ramps, so its 50 steps run at 1000 us each, which is 1000 pps from the first
    // one.
    EXPECT_EQ(std::vector<qint64>(train.intervals.end() - 50, train.intervals.end()), repeated(1000, 50));
}

// The way the README gives: a job of the program's own asks for the motions, so that waiting
// for a running rotation's ramp holds the job and not the window. The reports still come on
// the thread that made the drive.
TEST_F(PulseDriveTest, AJobOfTheProgramsOwnAsksForMotionsAndTheDriveReportsOnItsThread) {
    sim::clear_journal();
    HeldGate gate(300);  // the rotation cruises before the move replaces it
    Ends ends = drive_ends(drive);
    std::thread job([&] {
        drive.rotate_continuous(true, 800, {.start_freq_pps = 40.0});
        gate->wait_until_held();
        drive.rotate(false, 50, 1000);  // stops the rotation and waits for its ramp first
    });
    // The result is kept and asserted only after the join. An assertion that returned from here
    // would destroy a joinable std::thread, which ends the whole program.
    const bool held = gate->wait_until_held();
    gate->release();
    job.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(ends.seen().isEmpty()) << "the reports wait for the drive's thread";
    ASSERT_TRUE(wait_until([&] { return ends.size() == 2; }));
    settle(drive);
    EXPECT_EQ(ends.seen(), (QStringList{"aborted: Stopped by user.", "finished"}));
    for (const std::thread::id id : ends.threads()) EXPECT_EQ(id, std::this_thread::get_id());
    std::vector<int> dir;
    for (const Write& w : writes(kDir)) dir.push_back(w.level);
    EXPECT_EQ(dir, (std::vector<int>{1, 0}));
    const Train train = step_train();
    // The exact length is left open: the gate may open before the job's second request sets the
    // stop, and the rotation then makes further cruising steps. Certain are the 300 pulses up to
    // the gate, at least one of the ramp, and the 50 of the move.
    ASSERT_GT(train.size(), 300u + 50u);
    EXPECT_EQ(std::vector<qint64>(train.intervals.end() - 50, train.intervals.end()), repeated(1000, 50));
    EXPECT_EQ(train.final_level, 0);
}

// A request of a job and a clean-up on the drive's thread (the registry's, at the end) take
// turns: the clean-up that comes while the job waits for the running rotation's end stops the
// motion the job then starts, and leaves STEP low after it; nothing runs on.
TEST_F(PulseDriveTest, AJobsRequestAndACleanUpOnTheDrivesThreadTakeTurns) {
    HeldGate gate(300);
    Ends ends = drive_ends(drive);
    drive.rotate_continuous(true, 800, {.start_freq_pps = 40.0});
    ASSERT_TRUE(gate->wait_until_held());
    StepperWorker* const rotation = drive.worker();
    // At 1000 pps this move would take 20 seconds of virtual time, so an end by "finished" would
    // show that the clean-up had not stopped it.
    std::thread job([&] { drive.rotate(false, 20000, 1000); });
    // The job has stopped the rotation and waits for its end, which the gate holds.
    while (!rotation->stop_requested()) std::this_thread::yield();
    // Tells the releaser that the clean-up is about to be called. The rotation must stay held
    // until then, or the job's request could be over before the two meet.
    std::atomic<bool> cleaning{false};
    std::thread releaser([&] {
        while (!cleaning.load()) std::this_thread::yield();
        // Gives the clean-up time to meet the job's request in progress; either order must hold.
        std::this_thread::sleep_for(20ms);
        gate->release();
    });
    cleaning = true;
    drive.cleanup();
    releaser.join();
    job.join();
    // Read after the job and the releaser have been joined, so neither can start anything more.
    // The last STEP write is then the clean-up's low level, and its time serves as the mark for
    // the check at the end.
    const std::vector<Write> step = writes(kStep);
    ASSERT_FALSE(step.empty());
    EXPECT_EQ(step.back().level, 0);
    const Clock::time_point cleaned = step.back().at;
    ASSERT_TRUE(wait_until([&] { return ends.size() == 2; }));
    settle(drive);
    EXPECT_NE(drive.worker(), rotation) << "the clean-up came after the job's request";
    EXPECT_FALSE(drive.worker()->isRunning());
    EXPECT_EQ(ends.seen(), (QStringList{"aborted: Stopped by user.", "aborted: Stopped by user."}))
        << "the job's move is stopped by the clean-up, not run to its end";
    // Compares times and not just levels: a late pulse would also end low, but with a later last
    // write.
    EXPECT_EQ(writes(kStep).back().at, cleaned) << "no pulse after the clean-up";
}

// A handler of the end signals may start the next motion: the worker that reported is
// replaced while its report is being delivered.
TEST_F(PulseDriveTest, AnEndHandlerStartsTheNextMotion) {
    sim::clear_journal();
    Ends ends = drive_ends(drive);
    // Counts the finished moves. The abort starts a move of 2 pulses; its end gives moves = 1 and
    // starts 4 pulses with DIR 0, the next end gives 2 and starts 4 with DIR 1, and the third
    // gives 3 and starts none. With the abort that makes four end signals.
    int moves = 0;
    QObject::connect(&drive, &PulseDrive::finished, &drive, [&] {
        if (++moves < 3) drive.rotate(moves % 2 == 0, 4, 800);
    });
    QObject::connect(&drive, &PulseDrive::aborted, &drive, [&] { drive.rotate(true, 2, 1000); });
    // Three pulses lie well inside the acceleration, hence the different text of the abort.
    HeldGate gate(3);
    drive.rotate_continuous(true, 800);
    ASSERT_TRUE(gate->wait_until_held());
    drive.stop_rotation();
    gate->release();
    ASSERT_TRUE(wait_until([&] { return ends.size() == 4; }));
    settle(drive);
    EXPECT_EQ(ends.seen(), (QStringList{"aborted: Stopped during acceleration.", "finished", "finished", "finished"}));
    std::vector<int> dir;
    for (const Write& w : writes(kDir)) dir.push_back(w.level);
    EXPECT_EQ(dir, (std::vector<int>{1, 1, 0, 1}));
    // The last interval of each move runs on to the next move's first pulse, after its DIR
    // write and 5 us settle time.
    const std::vector<qint64> tail = step_train().intervals;
    // The last ten intervals are the three moves: 2 steps of 1000 us, then 4 and 4 of 1250 us. The
    // first two moves end with 1005 and 1255, longer by the settle time; the last move has no
    // successor and keeps its 1250.
    EXPECT_EQ(std::vector<qint64>(tail.end() - 10, tail.end()),
              (std::vector<qint64>{1000, 1005, 1250, 1250, 1250, 1255, 1250, 1250, 1250, 1250}));
}

// Stored settings are held in range when they are set: a speed of 0.5 is raised to 1, a ramp of
// -10 ms becomes 0 and 99.9 ms is cut to 99. The speed keeps its fraction, as 1200.5 shows.
TEST_F(PulseDriveTest, StoredContinuousSettings) {
    sim::clear_journal();
    drive.set_rotate_continuous_params(false, 0.5, -10, 250);
    EXPECT_EQ(drive.get_direction(), false);
    EXPECT_EQ(drive.get_speed(), 1.0);
    EXPECT_EQ(drive.get_accel(), 0);
    EXPECT_EQ(drive.get_decel(), 250);
    EXPECT_TRUE(sim::journal().empty()) << "storing moves nothing";
    EXPECT_EQ(drive.worker(), nullptr);

    drive.set_rotate_continuous_params(true, 1200.5, 99.9, 0);
    drive.rotate_continuous(false, 300, 100, 100);
    EXPECT_EQ(drive.get_direction(), true) << "a rotation leaves the stored settings";
    EXPECT_EQ(drive.get_speed(), 1200.5);
    EXPECT_EQ(drive.get_accel(), 99);
    EXPECT_EQ(drive.get_decel(), 0);
    // Replaces the rotation at 300 pps that is still running, so the worker read below is the new
    // one. Its start frequency is a tenth of 1200.5, lowered to 60.
    drive.start_rotate_continuous();
    EXPECT_EQ(drive.worker()->f_cruise, 1200.5);
    EXPECT_EQ(drive.worker()->t_accel_ms, 99);
    EXPECT_EQ(drive.worker()->t_decel_ms, 0);
    EXPECT_EQ(drive.worker()->clockwise, true);
    EXPECT_EQ(drive.worker()->f_start, 60.0);
    drive.cleanup();
}

// Speeds and start frequencies that are no finite number are refused before anything else,
// so the motion that runs goes on; so are whole-number arguments that are none.
TEST_F(PulseDriveTest, ArgumentsThatAreNoNumberAreRefusedAndTheMotionGoesOn) {
    struct Row {
        const char* what;
        std::function<void(PulseDrive&)> request;
        std::string error;
    };
    // Two kinds of refusal have different messages: speeds and start frequencies must be finite
    // and are named in the text, while pulses, ramps and the minimum interval fail in the
    // conversion to a whole number.
    const Row rows[] = {
        {"rotate, NaN speed", [](PulseDrive& d) { d.rotate(true, 100, kNaN); }, "speed_pps must be a finite number, not nan"},
        {"rotate, infinite speed", [](PulseDrive& d) { d.rotate(true, 100, kInf); },
         "speed_pps must be a finite number, not inf"},
        {"rotate, minus infinite speed", [](PulseDrive& d) { d.rotate(true, 100, -kInf); },
         "speed_pps must be a finite number, not -inf"},
        {"rotate, NaN start", [](PulseDrive& d) { d.rotate(true, 100, 500, {.start_freq_pps = kNaN}); },
         "start_freq_pps must be a finite number, not nan"},
        {"rotate, infinite start", [](PulseDrive& d) { d.rotate(true, 100, 500, 0, 0, kInf); },
         "start_freq_pps must be a finite number, not inf"},
        {"rotate, NaN pulses", [](PulseDrive& d) { d.rotate(true, kNaN, 500); }, "cannot convert float NaN to integer"},
        {"rotate, infinite ramp", [](PulseDrive& d) { d.rotate(true, 100, 500, kInf); },
         "cannot convert float infinity to integer"},
        {"rotate_continuous, NaN speed", [](PulseDrive& d) { d.rotate_continuous(true, kNaN); },
         "speed_pps must be a finite number, not nan"},
        {"rotate_continuous, infinite start",
         [](PulseDrive& d) { d.rotate_continuous(true, 400, {.start_freq_pps = kInf}); },
         "start_freq_pps must be a finite number, not inf"},
        {"rotate_continuous, NaN minimum interval",
         [](PulseDrive& d) { d.rotate_continuous(true, 400, {.min_interval_us = kNaN}); },
         "cannot convert float NaN to integer"},
        {"stored settings, infinite speed", [](PulseDrive& d) { d.set_rotate_continuous_params(false, kInf, 1, 1); },
         "speed_pps must be a finite number, not inf"},
    };
    drive.rotate_continuous(true, 800);
    StepperWorker* running = drive.worker();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Ends ends = drive_ends(drive);
        // The requests are made during a rotation because a check that came after stopping the old
        // worker would throw the same error but lose the motion. The four checks that follow would
        // notice that.
        EXPECT_EQ(error_text<std::invalid_argument>([&] { r.request(drive); }), r.error);
        EXPECT_EQ(drive.worker(), running);
        EXPECT_FALSE(running->stop_requested());
        EXPECT_TRUE(running->isRunning());
        EXPECT_TRUE(ends.seen().isEmpty());
    }
    // The last row asked to store direction false along with an infinite speed. Both old values
    // are still there, so nothing is stored before the arguments have been checked.
    EXPECT_EQ(drive.get_speed(), 800.0);
    EXPECT_EQ(drive.get_direction(), true);
    drive.cleanup();
}

TEST_F(PulseDriveTest, AFailingRunIsReportedOnce) {
    // Injected after the fixture has built the drive, because the constructor writes DIR too. With
    // "once" set, the failure is used up by the first move and the second one can succeed.
    sim::inject_failure({.op = "output", .pin = kDir, .once = true, .message = "dir line lost"});
    Ends ends = drive_ends(drive);
    drive.rotate(true, 10, 800);
    ASSERT_TRUE(wait_until([&] { return ends.size() > 0; }));
    settle(drive);
    // The exception is caught on the worker's thread and arrives as an abort with its text, with
    // no "finished" beside it.
    EXPECT_EQ(ends.seen(), QStringList{"aborted: Runtime error: dir line lost"});
    EXPECT_EQ(sim::output_level(kStep), 0);
    // The drive moves again.
    drive.rotate(true, 10, 800);
    ASSERT_TRUE(wait_until([&] { return ends.size() > 1; }));
    EXPECT_EQ(ends.seen().back(), "finished");
}

// Follows clean-up through three states: no worker, a running rotation, and a new move afterwards.
// Calling it twice in a row is allowed and simply writes STEP low again.
TEST_F(PulseDriveTest, CleanupStopsWaitsAndDrivesStepLow) {
    // No worker: STEP is driven low, nothing else.
    sim::clear_journal();
    drive.cleanup();
    drive.cleanup();
    EXPECT_EQ(journal_lines(), (std::vector<std::string>{"output(21, LOW)", "output(21, LOW)"}));

    // A running rotation decelerates and has ended when cleanup returns; the pins stay set up.
    HeldGate gate(20);
    Ends ends = drive_ends(drive);
    // The start frequency equals the speed, so the rotation cruises from its first pulse and the
    // stop is not reported as one during acceleration. The deceleration is 0 ms, so the train ends
    // with the held pulse, 20 in all.
    drive.rotate_continuous(true, 800, 500, 0, 800.0);
    ASSERT_TRUE(gate->wait_until_held());
    // cleanup() blocks this thread until the worker has ended, so another thread has to open the
    // gate once the stop request is set.
    std::thread releaser([&] {
        while (!drive.worker()->stop_requested()) std::this_thread::yield();
        gate->release();
    });
    drive.cleanup();
    releaser.join();
    EXPECT_FALSE(drive.worker()->isRunning());
    EXPECT_EQ(step_train().size(), 20u);
    EXPECT_EQ(sim::output_level(kStep), 0);
    EXPECT_EQ(sim::output_level(kDir), 1) << "DIR keeps its level";
    for (int pin : {kDir, kStep, kEnable}) EXPECT_TRUE(sim::pin_state(pin).in_use) << pin;
    // The clean-up has waited for the worker, but the worker's report still has to be delivered by
    // this thread's event loop.
    process_events();
    EXPECT_EQ(ends.seen(), QStringList{"aborted: Stopped by user."});

    // It moves again after a clean-up.
    sim::clear_journal();
    drive.rotate(true, 4, 800);
    settle(drive);
    EXPECT_EQ(step_train().size(), 4u);
    EXPECT_EQ(ends.seen().back(), "finished");
}

// Clean-up passes a GPIO error on to its caller, unlike the destructor, which prints it. The
// journal shows a single attempt, with the error after the "!!".
TEST_F(PulseDriveTest, CleanupLetsAStepErrorThroughAfterTryingIt) {
    sim::inject_failure({.op = "output", .pin = kStep, .message = "step line lost"});
    sim::clear_journal();
    EXPECT_EQ(error_text<std::runtime_error>([&] { drive.cleanup(); }), "step line lost");
    EXPECT_EQ(journal_lines(), (std::vector<std::string>{"output(21, LOW) !! step line lost"}));
    // This failure was injected without "once" and would hit again when the fixture destroys the
    // drive, which also writes STEP low.
    sim::clear_failures();
}

// At shutdown the registry cleans the drive up, then releases every pin; a drive cleaned up or
// destroyed after that finds STEP released, which is no error.
TEST(PulseDriveRegistry, CleansItUpAtShutdownAndAReleasedStepIsNoErrorAfterwards) {
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "not registered");
        sim::reset();
        // Lives outside the inner block, so that it also captures what the drive's destructor
        // would print.
        CaptureOutput out;
        {
            PulseDrive drive(kDir, kStep);
            if (registered) {
                get_registry().register_("stepper", &drive);
                drive.rotate_continuous(true, 800);
            }
            // Null in the unregistered case, where no motion was requested; it is used only when
            // the drive is registered.
            StepperWorker* w = drive.worker();
            // The pins are released in both cases, also when the registry knows no drive. The
            // unregistered row thus leaves the drive with a released STEP pin that its own
            // clean-up never handled.
            get_registry().cleanup();
            if (registered) {
                EXPECT_FALSE(w->isRunning());
                EXPECT_TRUE(w->stop_requested());
            }
            EXPECT_FALSE(sim::pin_state(kStep).in_use);
            sim::clear_journal();
            EXPECT_NO_THROW(drive.cleanup());
            EXPECT_TRUE(journal_lines().empty()) << "nothing is written to a released pin";
        }
        EXPECT_TRUE(out.lines().isEmpty()) << out.text().toStdString();
    }
}

// Ctrl+C during a continuous rotation with the stored defaults (800 pps, 500 ms ramps, start
// frequency 60): the registry's clean-up returns once the deceleration has run, 215 steps
// from 800 down to 60 pps, and waits for nothing else.
TEST(PulseDriveRegistry, ShutdownWaitsForTheDecelerationRampAndNoLonger) {
    PulseDrive drive(kDir, kStep);
    get_registry().register_("stepper", &drive);
    HeldGate gate(300);  // cruising: the acceleration has 215 steps
    drive.start_rotate_continuous();
    ASSERT_TRUE(gate->wait_until_held());
    std::thread releaser([&] {
        while (!drive.worker()->stop_requested()) std::this_thread::yield();
        gate->release();
    });
    // Taken while the worker is held in pulse 300, so the measured time starts within that step
    // and contains nothing of the cruising before it.
    const Clock::time_point before = Clock::now();
    get_registry().cleanup();
    const qint64 waited_us = us_between(before, Clock::now());
    releaser.join();

    // The arguments are start and end speed, the ramp in ms and the minimum interval in us. The
    // count is (800 + 60) / 2 * 0.5 = 215 steps.
    const StepProfile ramp = StepProfile::linear(800.0, 60.0, 500, 200);
    ASSERT_EQ(ramp.size(), 215);
    qint64 ramp_us = 0;
    for (qint64 i = 0; i < ramp.size(); ++i) ramp_us += ramp[i];
    // The steps of this ramp add up to about 760 ms, more than the nominal 500 ms, so a time limit
    // for shutdown must not be derived from the ramp setting alone.
    EXPECT_EQ(ramp_us, 760'361);
    const Train train = step_train();
    ASSERT_EQ(train.size(), 300u + 215u);
    EXPECT_EQ(std::vector<qint64>(train.intervals.end() - 215, train.intervals.end()), ramp.to_vector());
    // Equality rules out any extra wait on the virtual clock, such as a polling delay after the
    // worker's end.
    EXPECT_EQ(waited_us, 1250 + ramp_us) << "the step in progress, then the ramp";
}

TEST(PulseDriveDestruction, StopsAndJoinsARunningWorkerThenDrivesStepLow) {
    struct Row {
        const char* what;
        std::function<void(PulseDrive&)> request;
    };
    // The move of ten million steps would need about 2000 seconds at 5000 pps, so the destructor
    // has to stop it and cannot simply wait. In the last row the worker is joined directly,
    // without processing events, so its report is still queued when the drive is destroyed.
    const Row rows[] = {
        {"continuous rotation", [](PulseDrive& d) { d.rotate_continuous(true, 800); }},
        {"rotation without deceleration", [](PulseDrive& d) { d.rotate_continuous(false, 3000, 100, 0); }},
        {"ten-million-step move", [](PulseDrive& d) { d.rotate(true, 1e7, 5000, 500, 500); }},
        {"move that ended, its report not yet delivered", [](PulseDrive& d) {
             d.rotate(true, 3, 800);
             d.worker()->join();
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        sim::reset();
        CaptureOutput out;
        auto drive = std::make_unique<PulseDrive>(kDir, kStep);
        int ends = 0;
        // Connected without a receiver object, so the lambda runs wherever the signal is emitted,
        // and an emission from the destructor would be counted too.
        QObject::connect(drive.get(), &PulseDrive::finished, [&] { ++ends; });
        QObject::connect(drive.get(), &PulseDrive::aborted, [&] { ++ends; });
        r.request(*drive);
        drive.reset();
        // Gives a report that was still queued the chance to arrive. Without this call the check
        // for 0 end signals would prove nothing about late ones.
        process_events();
        EXPECT_EQ(ends, 0) << "nothing reaches a destroyed drive";
        EXPECT_EQ(sim::output_level(kStep), 0);
        EXPECT_EQ(writes(kStep).back().level, 0);
        EXPECT_TRUE(out.lines().isEmpty());
    }
}

// Destructors are noexcept by default, so an exception that left this one would end the program.
// The error is printed instead.
TEST(PulseDriveDestruction, PrintsInsteadOfRaising) {
    CaptureOutput out;
    {
        PulseDrive drive(kDir, kStep);
        // Comes after the construction, which drives STEP low itself and would otherwise fail. The
        // next write to STEP is the destructor's, at the end of this block.
        sim::inject_failure({.op = "output", .pin = kStep, .message = "step line lost"});
    }
    EXPECT_EQ(out.lines(), QStringList{"Error while cleaning up PulseDrive: step line lost"});
}

} // namespace
} // namespace tavix::test::stepper
