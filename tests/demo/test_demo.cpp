// The demo binary started as a user would start it headless: the scripted bench drives the
// simulated board, every handler runs, the screenshot shows the final labels, and both ways
// out (the script's own close and SIGINT) end with clean-up and exit status 0.
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

struct DemoRun {
    int exit_code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList lines;
    int index_of(const QString& prefix, int from = 0) const {
        for (int i = from; i < lines.size(); ++i)
            if (lines[i].startsWith(prefix)) return i;
        return -1;
    }
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& l : lines) n += l.startsWith(prefix);
        return n;
    }
};

QProcessEnvironment demo_environment(const QString& screenshot) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TAVIX_BOARD", "sim");
    env.insert("TAVIX_DEMO_SCREENSHOT", screenshot);
    env.remove("DISPLAY");
    return env;
}

// Starts the demo; `interrupt` sends SIGINT once the line starting with it appears.
DemoRun run_demo(const QString& screenshot, const QString& interrupt = QString()) {
    QProcess p;
    p.setProcessEnvironment(demo_environment(screenshot));
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(TAVIX_DEMO_BINARY, QStringList());
    EXPECT_TRUE(p.waitForStarted(10000));
    QByteArray out;
    bool interrupted = false;
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
        if (!interrupt.isEmpty() && !interrupted && out.contains(interrupt.toUtf8())) {
            ::kill(static_cast<pid_t>(p.processId()), SIGINT);
            interrupted = true;
        }
    }
    p.waitForFinished(60000);
    out += p.readAllStandardOutput();
    DemoRun run;
    run.exit_code = p.exitCode();
    run.status = p.exitStatus();
    run.lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    if (!interrupt.isEmpty()) {
        EXPECT_TRUE(interrupted) << "never saw " << interrupt.toStdString();
    }
    return run;
}

// The colour at the middle of a label, in the window's coordinates.
QColor at(const QImage& shot, int x, int y) { return QColor(shot.pixel(x, y)); }

} // namespace

TEST(Demo, ScriptedBenchRunsEveryHandlerAndExitsCleanly) {
    QTemporaryDir dir;
    const QString shot_path = dir.filePath("demo.png");
    const DemoRun run = run_demo(shot_path);
    const QString all = run.lines.join('\n');
    ASSERT_EQ(run.status, QProcess::NormalExit) << all.toStdString();
    EXPECT_EQ(run.exit_code, 0) << all.toStdString();

    // The bypassed component is reported first, before the window and any handler.
    const int warning = run.index_of("[WARNING] thermo unavailable: no DS18B20 found on the 1-wire bus");
    ASSERT_GE(warning, 0) << all.toStdString();
    EXPECT_LT(warning, run.index_of("[bench] script started"));
    EXPECT_LT(warning, run.index_of("[demo]"));
    EXPECT_EQ(run.count("[demo] thermo_change"), 0);

    // Every handler ran: widget and hardware handlers, through the bridge for the latter.
    EXPECT_EQ(run.count("[demo] key_press: channel 17"), 4) << all.toStdString();
    EXPECT_EQ(run.count("[demo] key_release"), 4) << all.toStdString();
    EXPECT_GE(run.index_of("[demo] hall_change: channel 27, magnet near"), 0) << all.toStdString();
    EXPECT_GE(run.index_of("[demo] hall_change: channel 27, magnet far"), 0) << all.toStdString();
    EXPECT_EQ(run.count("[demo] motion_rise: channel 22"), 1) << all.toStdString();
    EXPECT_EQ(run.count("[demo] reset_click"), 1) << all.toStdString();
    EXPECT_GE(run.index_of("[demo] range: object within 30 cm"), 0) << all.toStdString();

    // The final labels, as printed and as shown.
    for (const char* expected : {"[demo] label key_state: Key (GPIO 17): released", "[demo] label presses: Presses: 1",
                                 "[demo] label magnet_state: Magnet (GPIO 27): far (0.433 V)",
                                 "[demo] label motion_state: Motion (GPIO 22): detected"})
        EXPECT_GE(run.index_of(expected), 0) << expected << "\n" << all.toStdString();
    // The ranger is read in real time; on a loaded machine a late poll can stretch one echo,
    // so only a reading is required of the last label.
    const int distance = run.index_of("[demo] label distance: Distance: ");
    ASSERT_GE(distance, 0);
    EXPECT_TRUE(QRegularExpression("Distance: [0-9.]+ cm").match(run.lines[distance]).hasMatch())
        << run.lines[distance].toStdString();

    // Clean-up ran after the last label: the ranger released its pins.
    const int cleaned = run.index_of("UltrasonicRanger GPIO pins cleaned up");
    EXPECT_GT(cleaned, run.index_of("[demo] label uptime"));

    const QImage shot(shot_path);
    ASSERT_FALSE(shot.isNull()) << "no screenshot at " << shot_path.toStdString();
    EXPECT_EQ(shot.size(), QSize(800, 480));
    EXPECT_EQ(at(shot, 300, 193), QColor("#8be28b"));  // presses: active
    EXPECT_EQ(at(shot, 300, 305), QColor("#ffb347"));  // motion: alert
    EXPECT_EQ(at(shot, 300, 137), QColor("#e4e4e4"));  // key: released
}

TEST(Demo, SigintEndsWithCleanupAndStatusZero) {
    QTemporaryDir dir;
    const DemoRun run = run_demo(dir.filePath("demo.png"), "[demo] key_release");
    const QString all = run.lines.join('\n');
    ASSERT_EQ(run.status, QProcess::NormalExit) << all.toStdString();
    EXPECT_EQ(run.exit_code, 0) << all.toStdString();
    EXPECT_GE(run.index_of("UltrasonicRanger GPIO pins cleaned up"), 0) << all.toStdString();
    EXPECT_EQ(run.index_of("[bench] script finished"), -1) << all.toStdString();
}
