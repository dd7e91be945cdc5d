// What a program does with a servo: targets, start and stop in both modes, the completion of a
// positional start, mode and value checks, and the release of the pin.
#include "servo_fixture.h"

#include "tavix/app.h"

#include <gmock/gmock.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace tavix::test::servo {
namespace {

using ::testing::ElementsAre;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

int journal_count(const std::string& text) {
    int n = 0;
    for (const std::string& line : sim::journal_text()) n += line == text;
    return n;
}

TEST(PositionalStart, HoldsForTheTravelThenCompletesTwentyMillisecondsLater) {
    struct Row {
        double from, to;
        int hold_ms;
    };
    const Row rows[] = {
        {90, 90, 80},   {0, 45, 150},   {90, 100, 80}, {90, 180, 300},
        {0, 180, 600},  {180, 0, 600},  {60, 200, 466}, {0, 24, 80},
    };
    for (const Row& row : rows) {
        AngleDrive servo("positional", kPin);
        stand_at(servo, row.from);
        EventLog log(servo);
        const HistoryMark mark;
        servo.set_angle(row.to);
        servo.start();
        EXPECT_TRUE(servo.is_moving());
        EXPECT_EQ(servo.pwm_off_timer().interval(), row.hold_ms) << row.from << " -> " << row.to;
        EXPECT_EQ(servo.completion_timer().interval(), row.hold_ms + 20);
        const QString angle = float_text(row.to);
        EXPECT_EQ(log.texts(), QStringList{"ON_MOVE_START {'angle': " + angle + "}"});

        fire_due(servo.pwm_off_timer(), mark);
        fire_due(servo.completion_timer(), mark);
        const double duty = ServoMotor::_angle_to_duty(row.to);
        EXPECT_THAT(mark.duties(), ElementsAre(Duty{duty, 0}, Duty{0.0, row.hold_ms}));
        EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'angle': " + angle + "}",
                                            "ON_MOVE_COMPLETE {'angle': " + angle + "}"}));
        EXPECT_EQ(mark.now_ms(), row.hold_ms + 20);
        EXPECT_FALSE(servo.is_moving());
        EXPECT_TRUE(log.listened.at(0).moving);
        EXPECT_FALSE(log.listened.at(1).moving);
        EXPECT_EQ(servo.get_angle(), row.to);
    }
}

TEST(PositionalStart, TravelTimeAndHoldSettingScaleTheHold) {
    struct Row {
        int travel_ms;
        int pulse_hold_ms;
        int hold_ms;  // from 0 to 90 degrees
    };
    for (const Row& row : {Row{600, 80, 300}, Row{1000, 80, 500}, Row{100, 80, 80}, Row{600, 400, 400}, Row{-600, 80, 80}}) {
        AngleDrive servo("positional", kPin);
        stand_at(servo, 0);
        servo.servo_travel_ms = row.travel_ms;
        servo.pulse_hold_ms = row.pulse_hold_ms;
        servo.set_angle(90);
        servo.start();
        EXPECT_EQ(servo.pwm_off_timer().interval(), row.hold_ms) << row.travel_ms << "/" << row.pulse_hold_ms;
    }
}

TEST(PositionalStart, AnAngleBeyondTheRangeDrivesTheEndAndIsReportedAsSet) {
    AngleDrive servo("positional", kPin);
    EventLog log(servo);
    servo.set_angle(200);
    EXPECT_EQ(servo.get_angle(), 90.0) << "set_angle moves nothing";
    EXPECT_TRUE(log.listened.empty());
    servo.start();
    EXPECT_EQ(last_duty(), 12.5);
    EXPECT_EQ(servo.get_angle(), 200.0);
    fire(servo.completion_timer());
    EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'angle': 200.0}", "ON_MOVE_COMPLETE {'angle': 200.0}"}));
}

TEST(PositionalStart, AGpioErrorIsPrintedAndTheMoveStillRuns) {
    CaptureOutput out;
    AngleDrive servo("positional", kPin);
    EventLog log(servo);
    sim::inject_failure({.op = "ChangeDutyCycle", .pin = kPin, .once = true, .message = "flaky"});
    servo.set_angle(10);
    servo.start();
    EXPECT_EQ(out.lines(), QStringList{"PWM Error: flaky"});
    EXPECT_TRUE(servo.is_moving());
    fire(servo.completion_timer());
    EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'angle': 10.0}", "ON_MOVE_COMPLETE {'angle': 10.0}"}));
}

TEST(PositionalStart, ANewStartReplacesThePendingCompletion) {
    AngleDrive servo("positional", kPin);
    stand_at(servo, 0);
    EventLog log(servo);
    const HistoryMark mark;
    servo.set_angle(0);
    servo.start();
    sim::advance(50ms);
    servo.set_angle(180);
    servo.start();
    EXPECT_EQ(servo.completion_timer().interval(), 620);
    fire(servo.completion_timer());
    EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'angle': 0.0}", "ON_MOVE_START {'angle': 180.0}",
                                        "ON_MOVE_COMPLETE {'angle': 180.0}"}));
    EXPECT_EQ(mark.now_ms(), 670);
}

TEST(PositionalStop, AbortsAMoveAtOnceAndNoCompletionFollows) {
    AngleDrive servo("positional", kPin);
    EventLog log(servo);
    servo.set_angle(30);
    servo.start();
    sim::advance(40ms);
    const HistoryMark mark;
    servo.stop();
    EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'angle': 30.0}", "ON_MOVE_ABORT {'reason': 'stop_called'}"}));
    EXPECT_FALSE(log.listened.back().moving);
    EXPECT_FALSE(servo.is_moving());
    EXPECT_FALSE(servo.pwm_off_timer().isActive());
    EXPECT_FALSE(servo.completion_timer().isActive()) << "a stopped move never completes";
    EXPECT_THAT(mark.duties(), ElementsAre(Duty{0.0, 0}));
    EXPECT_EQ(servo.get_angle(), 30.0) << "the last applied angle stays";
    process_events();
    EXPECT_EQ(log.listened.size(), 2u);
}

TEST(PositionalStop, AtRestItRemovesThePulsesAndPublishesNothing) {
    AngleDrive servo("positional", kPin);
    servo._set_pwm_duty(7.5);
    EventLog log(servo);
    const HistoryMark mark;
    servo.stop();
    EXPECT_FALSE(servo.pwm_off_timer().isActive());
    EXPECT_THAT(mark.duty_values(), ElementsAre(0.0));
    EXPECT_TRUE(log.listened.empty());
}

TEST(PositionalStop, AGpioErrorReachesTheCaller) {
    AngleDrive servo("positional", kPin);
    servo.start();
    sim::inject_failure({.op = "ChangeDutyCycle", .pin = kPin, .once = true, .message = "jammed"});
    EXPECT_EQ(error_text<std::runtime_error>([&] { servo.stop(); }), "jammed");
    EXPECT_TRUE(servo.is_moving()) << "the steps after the failed call are skipped";
}

TEST(ContinuousServo, StartsAtItsSpeedAndStopsWithoutPulses) {
    AngleDrive servo("continuous", kPin);
    EventLog log(servo);
    const HistoryMark mark;
    servo.start();
    EXPECT_TRUE(servo.is_moving());
    servo.set_speed(2.0);
    EXPECT_EQ(last_duty(), 7.5) << "set_speed alone changes nothing";
    servo.start();
    EXPECT_EQ(servo.get_speed(), 2.0);
    EXPECT_FALSE(servo.completion_timer().isActive());
    EXPECT_FALSE(servo.pwm_off_timer().isActive());
    servo.stop();
    servo.stop();
    EXPECT_EQ(sim::pwm_history_text(kPin),
              (std::vector<std::string>{"PWM(50.0)", "start(7.5)", "ChangeDutyCycle(10.0)", "ChangeDutyCycle(0.0)",
                                        "ChangeDutyCycle(0.0)"}));
    EXPECT_EQ(log.texts(), (QStringList{"ON_MOVE_START {'speed': 0.0}", "ON_MOVE_START {'speed': 2.0}",
                                        "ON_MOVE_COMPLETE {'speed': 0.0}"}));
    EXPECT_EQ(servo.get_speed(), 0.0);
    EXPECT_FALSE(servo.is_moving());
}

TEST(ContinuousServo, StopBeforeAnyStartMakesNoDutyCall) {
    AngleDrive servo("continuous", kPin);
    EventLog log(servo);
    servo.stop();
    EXPECT_EQ(sim::pwm_history_text(kPin), (std::vector<std::string>{"PWM(50.0)"}));
    EXPECT_EQ(servo.get_speed(), 0.0);
    EXPECT_TRUE(log.listened.empty());
}

// Operations of the other mode, and angles and speeds that are no finite numbers: refused with
// an invalid-argument error before anything changes.
TEST(ServoChecks, RefusedCallsChangeNothing) {
    struct Row {
        const char* mode_str;
        std::function<void(AngleDrive&)> call;
        std::string message;
    };
    const Row rows[] = {
        {"continuous", [](AngleDrive& s) { s.set_angle(10); }, "SET_ANGLE only available in POSITIONAL mode"},
        {"continuous", [](AngleDrive& s) { s.get_angle(); }, "GET_ANGLE only available in POSITIONAL mode"},
        {"continuous", [](AngleDrive& s) { s.move_to(std::nullopt, 10); }, "MOVE_TO only available in POSITIONAL mode"},
        {"continuous", [](AngleDrive& s) { s.sweep(); }, "SWEEP only available in POSITIONAL mode"},
        {"continuous", [](AngleDrive& s) { s.set_angle(kNaN); }, "SET_ANGLE only available in POSITIONAL mode"},
        {"positional", [](AngleDrive& s) { s.set_speed(0.5); }, "SET_SPEED only available in CONTINUOUS mode"},
        {"positional", [](AngleDrive& s) { s.get_speed(); }, "GET_SPEED only available in CONTINUOUS mode"},

        {"positional", [](AngleDrive& s) { s.set_angle(kNaN); }, "set_angle: angle must be a finite number, not nan"},
        {"positional", [](AngleDrive& s) { s.set_angle(kInf); }, "set_angle: angle must be a finite number, not inf"},
        {"continuous", [](AngleDrive& s) { s.set_speed(-kInf); }, "set_speed: speed must be a finite number, not -inf"},
        {"continuous", [](AngleDrive& s) { s.set_speed(kNaN); }, "set_speed: speed must be a finite number, not nan"},
        {"positional", [](AngleDrive& s) { s.move_to(kNaN, 10); }, "move_to: from_angle must be a finite number, not nan"},
        {"positional", [](AngleDrive& s) { s.move_to(std::nullopt, kInf); },
         "move_to: to_angle must be a finite number, not inf"},
        {"positional", [](AngleDrive& s) { s.sweep(kNaN, 0); }, "sweep: start_angle must be a finite number, not nan"},
        {"positional", [](AngleDrive& s) { s.sweep(0, -kInf); }, "sweep: end_angle must be a finite number, not -inf"},
        {"positional", [](AngleDrive& s) { s._smooth_move(0, kNaN, 100); },
         "_smooth_move: end_angle must be a finite number, not nan"},
        {"positional", [](AngleDrive& s) { s.move_to(-1e308, 1e308); },
         "_smooth_move: the way from start_angle to end_angle is too long to divide into steps"},
    };
    for (const Row& row : rows) {
        AngleDrive servo(row.mode_str, kPin);
        EventLog log(servo);
        const HistoryMark mark;
        EXPECT_EQ(error_text<std::invalid_argument>([&] { row.call(servo); }), row.message);
        EXPECT_EQ(servo.target_angle(), 90.0);
        EXPECT_EQ(servo.target_speed(), 0.0);
        EXPECT_TRUE(mark.events().empty()) << row.message;
        EXPECT_TRUE(log.listened.empty());
        EXPECT_EQ(servo.movement_worker(), nullptr);
        EXPECT_TRUE(servo.pulse_off_enabled.load());
    }
}

TEST(ServoCleanup, StopsReleasesThePinAndASecondCallReleasesNothing) {
    struct Row {
        const char* mode_str;
        bool started;
        std::vector<std::string> pwm_calls;  // journal entries of the channel during cleanup
        QStringList events;
    };
    const Row rows[] = {
        {"positional", true, {"PWM(18).ChangeDutyCycle(0.0)", "PWM(18).stop()"}, {"ON_MOVE_ABORT {'reason': 'stop_called'}"}},
        {"positional", false, {"PWM(18).ChangeDutyCycle(0.0)", "PWM(18).stop()"}, {}},
        {"continuous", true, {"PWM(18).ChangeDutyCycle(0.0)", "PWM(18).stop()"}, {"ON_MOVE_COMPLETE {'speed': 0.0}"}},
        {"continuous", false, {}, {}},
    };
    for (const Row& row : rows) {
        sim::reset();
        AngleDrive servo(row.mode_str, kPin);
        if (row.started) servo.start();
        EventLog log(servo);
        sim::clear_journal();
        servo.cleanup();
        std::vector<std::string> pwm_calls;
        for (const std::string& line : sim::journal_text())
            if (line.rfind("PWM(18).", 0) == 0) pwm_calls.push_back(line);
        EXPECT_EQ(pwm_calls, row.pwm_calls) << row.mode_str << " " << row.started;
        EXPECT_EQ(log.texts(), row.events);
        EXPECT_EQ(journal_count("cleanup(18)"), 1);
        EXPECT_FALSE(sim::pin_state(kPin).in_use);
        EXPECT_TRUE(servo.released());
        EXPECT_FALSE(servo.completion_timer().isActive());
        EXPECT_FALSE(servo.is_moving());

        // The pin may belong to another component by now: nothing is driven or released again.
        sim::clear_journal();
        servo.cleanup();
        EXPECT_TRUE(sim::journal_text().empty()) << row.mode_str;
        EXPECT_EQ(log.listened.size(), static_cast<std::size_t>(row.events.size()));
    }
}

TEST(ServoCleanup, ReleaseErrorsArePrintedStopErrorsPassOn) {
    {
        CaptureOutput out;
        AngleDrive servo("positional", kPin);
        sim::inject_failure({.op = "cleanup", .pin = kPin, .once = true, .message = "pin stuck"});
        EXPECT_NO_THROW(servo.cleanup());
        EXPECT_EQ(out.lines(), QStringList{"Cleanup error: pin stuck"});
    }
    sim::reset();
    AngleDrive servo("positional", kPin);
    sim::inject_failure({.op = "ChangeDutyCycle", .pin = kPin, .once = true, .message = "jammed"});
    EXPECT_EQ(error_text<std::runtime_error>([&] { servo.cleanup(); }), "jammed");
    EXPECT_TRUE(sim::pin_state(kPin).in_use) << "a failed stop skips the release";
    EXPECT_FALSE(servo.released());
}

TEST(ServoCleanup, TheDestructorCleansUpAndSwallowsErrors) {
    {
        AngleDrive servo("positional", kPin);
        servo.start();
    }
    EXPECT_FALSE(sim::pin_state(kPin).in_use);
    EXPECT_EQ(journal_count("cleanup(18)"), 1);

    sim::reset();
    auto* servo = new AngleDrive("positional", kPin);
    sim::inject_failure({.op = "ChangeDutyCycle", .pin = kPin, .message = "jammed"});
    EXPECT_NO_THROW(delete servo);
}

TEST(ServoCleanup, TheRegistryCleansUpARegisteredServo) {
    AngleDrive servo("positional", kPin);
    get_registry().register_("arm", &servo);
    get_registry().cleanup();
    EXPECT_TRUE(servo.released());
    EXPECT_FALSE(sim::pin_state(kPin).in_use);
}

const std::string kCleanedUp = "Servo on GPIO 18 is cleaned up: its pin is released.";

TEST(ServoCleanup, AfterCleanupEveryOperationThatDrivesIsRefusedWithOneError) {
    struct Row {
        const char* mode_str;
        const char* call;
        std::function<void(ServoMotor&)> run;
    };
    const Row rows[] = {
        {"positional", "start", [](ServoMotor& s) { s.start(); }},
        {"continuous", "start", [](ServoMotor& s) { s.start(); }},
        {"positional", "move_to", [](ServoMotor& s) { s.move_to(std::nullopt, 0); }},
        {"positional", "move_to from", [](ServoMotor& s) { s.move_to(10, 170, 500); }},
        {"positional", "sweep", [](ServoMotor& s) { s.sweep(); }},
        {"positional", "_smooth_move", [](ServoMotor& s) { s._smooth_move(0, 180, 1000); }},
    };
    for (const Row& row : rows) {
        sim::reset();
        AngleDrive servo(row.mode_str, kPin);
        servo.cleanup();
        EventLog log(servo);
        CaptureOutput out;
        sim::clear_journal();
        EXPECT_EQ(error_text<std::runtime_error>([&] { row.run(servo); }), kCleanedUp) << row.call;
        process_events();
        EXPECT_TRUE(out.lines().isEmpty()) << row.call << ": " << out.text().toStdString();
        EXPECT_TRUE(sim::journal_text().empty()) << row.call;
        EXPECT_TRUE(log.listened.empty()) << row.call;
        EXPECT_FALSE(servo.is_moving()) << row.call;
        EXPECT_EQ(servo.movement_worker(), nullptr) << row.call;
        EXPECT_FALSE(servo.completion_timer().isActive()) << row.call;
        EXPECT_NO_THROW(servo.stop()) << "stop makes no duty call on a released output";
    }
}

TEST(ServoCleanup, AfterTheRegistrysCleanupMovesAreRefusedAndTheServosOwnCleanupIsSilent) {
    // Registered, the registry cleans the servo up; either way it then releases every pin, and
    // the program deletes its components after that.
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "not registered");
        sim::reset();
        auto* servo = new AngleDrive("positional", kPin);
        if (registered) get_registry().register_("arm", servo);
        get_registry().cleanup();
        CaptureOutput out;
        EXPECT_EQ(error_text<std::runtime_error>([&] { servo->move_to(std::nullopt, 0); }), kCleanedUp);
        EXPECT_EQ(error_text<std::runtime_error>([&] { servo->start(); }), kCleanedUp);
        EXPECT_NO_THROW(servo->stop());
        EXPECT_NO_THROW(servo->cleanup());
        EXPECT_TRUE(servo->released());
        delete servo;
        EXPECT_TRUE(out.lines().isEmpty()) << out.text().toStdString();
    }
}

} // namespace
} // namespace tavix::test::servo
