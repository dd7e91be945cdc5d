// Calibration of the joystick: the quick centre calibration, the timed full calibration on
// the board's virtual clock, loading, saving and reading back the six values.
#include "position_fixture.h"

#include "tavix/shared/interrupt.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <numeric>

namespace tavix::test::position {
namespace {

using platform::Clock;

// n voltages from `from`, `step` apart.
std::vector<double> ramp(double from, double step, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(from + step * i);
    return v;
}

// The mean of the converted values of the last `count` entries.
double mean_of_last(const std::vector<double>& v, std::size_t count) {
    double sum = 0;
    for (std::size_t i = v.size() - count; i < v.size(); ++i) sum += converted(v[i]);
    return sum / static_cast<double>(count);
}

TEST(StickCalibration, TheQuickCalibrationSetsTheCentresToTheMeansOfTenReadings) {
    auto chip = converter();
    const auto xs = ramp(1.5, 0.01, 10);
    const auto ys = ramp(1.8, -0.02, 10);
    VoltageScript script(chip, {{0, xs}, {1, ys}});
    StickInput stick({.vdd = 3.0});
    EXPECT_EQ(script.conversions(0), 10u);
    EXPECT_EQ(script.conversions(1), 10u);
    const StickCalibration cal = stick.get_calibration();
    EXPECT_NEAR(cal.x_center, mean_of_last(xs, 10), 1e-12);
    EXPECT_NEAR(cal.y_center, mean_of_last(ys, 10), 1e-12);
    EXPECT_EQ(cal.x_min, 0.0);
    EXPECT_EQ(cal.x_max, 3.0);
    EXPECT_EQ(cal.y_min, 0.0);
    EXPECT_EQ(cal.y_max, 3.0);
}

TEST(StickCalibration, AFullRunTakesTheExtremesOfAllSamplesAndTheCentresFromItsEnd) {
    // One sample every 0.1 s plus the time of a reading, which the board's input step sets
    // (each reading reads the button once): the sample count follows.
    struct Case {
        double duration;
        Clock::duration reading_time;
        std::size_t samples;
        std::size_t window;
    };
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    const std::vector<Case> cases{
        {1, milliseconds(15), 9, 5},         // 9 div 4 is 2: at least 5
        {2, microseconds(1), 20, 5},         //
        {2.9, microseconds(1), 20, 5},       // whole seconds
        {3, milliseconds(25), 24, 6},        //
        {10, microseconds(5300), 95, 23},    //
        {1, milliseconds(300), 3, 3},        // a slow bus: fewer samples than the window
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        SCOPED_TRACE(c.samples);
        fresh_board();
        auto chip = converter();
        sim::set_input_step(c.reading_time);
        // The stick sweeps: X rises, Y falls, a step per sample.
        const auto xs = ramp(0.5, 0.01, 200);
        const auto ys = ramp(2.9, -0.01, 200);
        VoltageScript script(chip, {{0, xs}, {1, ys}});
        StickInput stick({.auto_calibrate = false});
        const Clock::time_point start = Clock::now();
        const StickCalibration result = stick.calibrate(c.duration);
        EXPECT_EQ(script.conversions(0), c.samples);
        const std::vector<double> taken_x(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(c.samples));
        const std::vector<double> taken_y(ys.begin(), ys.begin() + static_cast<std::ptrdiff_t>(c.samples));
        const StickCalibration expected{converted(taken_x.front()), mean_of_last(taken_x, c.window),
                                        converted(taken_x.back()),  converted(taken_y.back()),
                                        mean_of_last(taken_y, c.window), converted(taken_y.front())};
        EXPECT_NEAR(result.x_min, expected.x_min, 1e-12);
        EXPECT_NEAR(result.x_center, expected.x_center, 1e-12);
        EXPECT_NEAR(result.x_max, expected.x_max, 1e-12);
        EXPECT_NEAR(result.y_min, expected.y_min, 1e-12);
        EXPECT_NEAR(result.y_center, expected.y_center, 1e-12);
        EXPECT_NEAR(result.y_max, expected.y_max, 1e-12);
        EXPECT_EQ(stick.get_calibration(), result);
        // On the board's monotonic clock: the run lasted its duration and one sample more at most.
        const auto took = Clock::now() - start;
        EXPECT_GE(took, std::chrono::seconds(static_cast<int>(c.duration)));
        EXPECT_LT(took, std::chrono::seconds(static_cast<int>(c.duration)) + milliseconds(100) + 2 * c.reading_time);
    }
}

TEST(StickCalibration, ARunThatCollectsNothingOrFailsChangesNothing) {
    struct Case {
        const char* what;
        double duration;
        int failing_conversion;  // 0: none
        std::string expected_start;
    };
    const std::vector<Case> cases{
        {"no time", 0, 0, "Calibration failed: No calibration data collected"},
        {"negative time", -3, 0, "Calibration failed: No calibration data collected"},
        {"a reading fails halfway", 2, 7, "Calibration failed: I2C transfer to 0x48"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_board();
        auto chip = converter();
        StickInput stick;
        const StickCalibration before = stick.get_calibration();
        int n = 0;
        chip->on_conversion([&](int) {
            if (++n == c.failing_conversion) chip->set_nack(true);
        });
        const std::string text = error_text<JoystickError>([&] { stick.calibrate(c.duration); });
        EXPECT_TRUE(text.starts_with(c.expected_start)) << text;
        EXPECT_EQ(stick.get_calibration(), before);
        chip->on_conversion({});
    }
}

TEST(StickCalibration, SigintEndsARunAtItsNextStepAndChangesNothing) {
    const auto cleared = qScopeGuard([] { tavix::detail::clear_interrupt(); });
    auto chip = converter();
    StickInput stick;
    const StickCalibration before = stick.get_calibration();
    int conversions = 0;
    chip->on_conversion([&](int) {
        if (++conversions == 20) tavix::request_interrupt();  // the tenth sample's Y
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(stick.calibrate(10), before);
    EXPECT_EQ(stick.get_calibration(), before);
    EXPECT_EQ(conversions, 20) << "no sample after the interrupt";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "not the ten seconds asked for";
    chip->on_conversion({});
}

TEST(StickCalibration, AStickAtRestAllRunLeavesNoRoomBeyondTheDeadZone) {
    auto chip = converter();
    StickInput stick;
    stick.calibrate(1);
    const StickCalibration cal = stick.get_calibration();
    EXPECT_EQ(cal.x_min, cal.x_max);
    EXPECT_DOUBLE_EQ(cal.x_center, cal.x_min);
    chip->set_voltage(0, 1.65 + 0.06);
    chip->set_voltage(1, 1.65 - 0.06);
    EXPECT_EQ(stick.read_x_position(), 1.0);
    EXPECT_EQ(stick.read_y_position(), 1.0);
    chip->set_voltage(0, 1.65 - 0.06);
    EXPECT_EQ(stick.read_x_position(), -1.0);
}

TEST(StickCalibration, LoadingTakesAllSixOrNone) {
    const StickCalibration start{0.1, 1.6, 3.2, 0.2, 1.7, 3.1};
    const QVariantMap good = start.to_map();
    auto with = [&](std::initializer_list<std::pair<const char*, QVariant>> changes) {
        QVariantMap m = good;
        for (const auto& [key, value] : changes) m.insert(key, value);
        return m;
    };
    auto without = [&](const char* key) {
        QVariantMap m = good;
        m.remove(key);
        return m;
    };
    struct Case {
        const char* what;
        QVariantMap data;
        std::string error;  // empty: loads
        StickCalibration after;
    };
    const std::string missing =
        "Missing calibration keys. Required: ['x_min', 'x_center', 'x_max', 'y_min', 'y_center', 'y_max']";
    const StickCalibration untouched{0.0, 1.65, 3.3, 0.0, 1.65, 3.3};
    const std::vector<Case> cases{
        {"all six", good, "", start},
        {"text holding numbers", with({{"x_center", " 1.65 "}}), "", {0.1, 1.65, 3.2, 0.2, 1.7, 3.1}},
        {"whole numbers and a truth value", with({{"x_max", 3}, {"x_min", true}}), "", {1.0, 1.6, 3.0, 0.2, 1.7, 3.1}},
        {"contradicting values", with({{"x_min", 5.0}}), "", {5.0, 1.6, 3.2, 0.2, 1.7, 3.1}},
        {"other keys are ignored", with({{"z_max", "nonsense"}}), "", start},
        {"one key missing", without("y_max"), missing, untouched},
        {"a key in another case", [&] {
             QVariantMap m = without("x_min");
             m.insert("X_MIN", 0.0);
             return m;
         }(), missing, untouched},
        {"text that is no number", with({{"y_min", "abc"}}), "Invalid calibration data: y_min: 'abc' is not a number", untouched},
        {"a list", with({{"x_max", QVariantList{1}}}), "Invalid calibration data: x_max: [1] is not a number", untouched},
        {"no value", with({{"y_center", QVariant()}}), "Invalid calibration data: y_center: None is not a number", untouched},
    };
    converter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StickInput stick({.x_channel = 2, .y_channel = 3, .auto_calibrate = false});
        if (c.error.empty())
            EXPECT_NO_THROW(stick.load_calibration(c.data));
        else
            EXPECT_EQ(error_text<JoystickError>([&] { stick.load_calibration(c.data); }), c.error);
        EXPECT_EQ(stick.get_calibration(), c.after);
        // The other name does the same.
        StickInput twin({.x_channel = 2, .y_channel = 3, .auto_calibrate = false});
        if (c.error.empty())
            twin.set_calibration(c.data);
        else
            EXPECT_THROW(twin.set_calibration(c.data), JoystickError);
        EXPECT_EQ(twin.get_calibration(), c.after);
        stick.cleanup();
        twin.cleanup();
    }
}

TEST(StickCalibration, ASavedCalibrationLoadsBackIntoAnotherJoystick) {
    auto chip = converter();
    VoltageScript script(chip, {{0, ramp(0.3, 0.02, 150)}, {1, ramp(3.0, -0.02, 150)}});
    StickInput first;
    const StickCalibration made = first.calibrate(1);
    ASSERT_EQ(first.get_calibration(), made);
    const QVariantMap map = made.to_map();
    EXPECT_EQ(map.keys(), (QStringList{"x_center", "x_max", "x_min", "y_center", "y_max", "y_min"}));

    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson());
    file.close();
    ASSERT_TRUE(file.open());
    const QVariantMap loaded = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();

    StickInput second({.x_channel = 2, .y_channel = 3, .auto_calibrate = false});
    second.load_calibration(loaded);
    EXPECT_EQ(second.get_calibration(), made);
}

} // namespace
} // namespace tavix::test::position
