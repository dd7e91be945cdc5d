// The process-wide logger and the process-exit hooks.
#include "tavix/shared/exit_hooks.h"
#include "tavix/shared/logging.h"
#include "tavix/shared/print.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace tavix;

namespace {

struct LoggingTest : ::testing::Test {
    QStringList records;
    void configure(int level) {
        logging::basic_config({.level = level, .sink = [this](const QString& r) { records << r; }, .force = true});
    }
    void TearDown() override { logging::basic_config({.level = logging::Warning, .force = true}); }
};

TEST_F(LoggingTest, LinesCarryTheLocalTimeTheLevelAndTheMessage) {
    configure(logging::Debug);
    logging::debug("d");
    logging::info("i °C");
    logging::warning("w");
    logging::error("e");
    logging::log(25, "custom");
    ASSERT_EQ(records.size(), 5);
    const QRegularExpression line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - ([A-Z]+|Level 25) - (.*)$)");
    const char* expected[][2] = {{"DEBUG", "d"}, {"INFO", "i °C"}, {"WARNING", "w"}, {"ERROR", "e"}, {"Level 25", "custom"}};
    for (int i = 0; i < records.size(); ++i) {
        const auto m = line.match(records[i]);
        ASSERT_TRUE(m.hasMatch()) << records[i].toStdString();
        EXPECT_EQ(m.captured(1), expected[i][0]);
        EXPECT_EQ(m.captured(2), QString::fromUtf8(expected[i][1]));
    }
}

TEST_F(LoggingTest, RecordsBelowTheLevelAreDropped) {
    struct Case {
        int level;
        int written;  // of debug, info, warning, error
    };
    for (const Case c : {Case{logging::Debug, 4}, Case{logging::Info, 3}, Case{logging::Warning, 2},
                         Case{logging::Error, 1}, Case{logging::Error + 1, 0}}) {
        configure(c.level);
        records.clear();
        logging::debug("x");
        logging::info("x");
        logging::warning("x");
        logging::error("x");
        EXPECT_EQ(records.size(), c.written) << c.level;
        EXPECT_EQ(logging::is_enabled_for(logging::Info), c.level <= logging::Info);
    }
}

TEST_F(LoggingTest, TheFirstSetUpStandsUnlessForced) {
    configure(logging::Info);
    EXPECT_TRUE(logging::is_configured());
    QStringList other;
    EXPECT_FALSE(logging::basic_config({.level = logging::Debug, .sink = [&](const QString& r) { other << r; }}));
    EXPECT_EQ(logging::level(), logging::Info);
    logging::info("kept");
    EXPECT_EQ(records.size(), 1);
    EXPECT_TRUE(other.isEmpty());
}

TEST_F(LoggingTest, AFailureFollowsItsLine) {
    configure(logging::Debug);
    try {
        throw std::system_error(5, std::generic_category(), "disk");
    } catch (...) {
        logging::exception("read failed");
    }
    logging::log(logging::Warning, "plain", std::make_exception_ptr(std::invalid_argument("bad")));
    logging::log(logging::Warning, "odd", std::make_exception_ptr(42));
    ASSERT_EQ(records.size(), 3);
    EXPECT_TRUE(records[0].contains(" - ERROR - read failed\nstd::system_error: disk: "));
    EXPECT_TRUE(records[1].endsWith(" - WARNING - plain\nstd::invalid_argument: bad"));
    EXPECT_TRUE(records[2].endsWith(" - WARNING - odd\nunknown error"));
}

// Standard output and standard error on one pipe, as "program 2>&1 | tee log" has them: the
// logger's records and print_line's lines, written by several threads at once, each arrive
// whole on a line of their own.
TEST_F(LoggingTest, LinesOfSeveralThreadsOnOneFileStayWhole) {
    logging::basic_config({.level = logging::Warning, .force = true});
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    QByteArray received;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, int(n));
    });
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[1]);

    constexpr int kLines = 3000;
    const QString filler(120, u'x');
    {
        std::vector<std::jthread> writers;
        writers.emplace_back([&] {
            for (int i = 0; i < kLines; ++i) logging::warning(QStringLiteral("log %1 ").arg(i) + filler);
        });
        for (int w = 0; w < 2; ++w)
            writers.emplace_back([&, w] {
                for (int i = 0; i < kLines; ++i) print_line(QStringLiteral("print%1 %2 ").arg(w).arg(i) + filler);
            });
    }
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_out);
    ::close(saved_err);
    reader.join();
    ::close(pipe_fds[0]);

    const QRegularExpression whole(QStringLiteral(
        "^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - WARNING - log|print[01]) \\d+ x{120}$"));
    const QStringList lines = QString::fromUtf8(received).split(u'\n', Qt::SkipEmptyParts);
    QStringList broken;
    for (const QString& line : lines)
        if (!whole.match(line).hasMatch()) broken << line;
    EXPECT_EQ(lines.size(), 3 * kLines);
    EXPECT_TRUE(broken.isEmpty()) << broken.size() << " broken lines, the first: " << broken.value(0).toStdString();
}

TEST(ExitHooks, RunNewestFirstOnceEachAndMayRemoveOthers) {
    QStringList ran;
    add_exit_hook([&] { ran << "a"; });
    const ExitHookId victim = add_exit_hook([&] { ran << "victim"; });
    add_exit_hook([&] {
        ran << "b";
        remove_exit_hook(victim);  // an object it ends takes its own hook away
    });
    add_exit_hook([] { throw std::runtime_error("ignored"); });
    remove_exit_hook(add_exit_hook([&] { ran << "removed"; }));
    run_exit_hooks();
    EXPECT_EQ(ran, (QStringList{"b", "a"}));
    run_exit_hooks();
    EXPECT_EQ(ran.size(), 2);
}

} // namespace
