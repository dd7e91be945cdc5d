// docs/COMPONENTS.md's blocks, run as a program runs them: each on a fresh simulated board,
// in a window of its own, and then taken down as the program's end does (exit hooks, the
// registry's clean-up, the components and the window destroyed). A block passes when nothing
// it does raises and nothing is printed that reports a failure. That the blocks compile, and
// that the sheet's list of components the clean-up leaves alone is exact, the build itself
// checks (see CMakeLists.txt).
#include "sheet_blocks.h"
#include "support/test_support.h"

#include "tavix/app.h"
#include "tavix/shared/exit_hooks.h"
#include "tavix/shared/module.h"

#include <QPointer>
#include <gtest/gtest.h>

#include <string>

namespace {

class SheetBlockRun : public ::testing::TestWithParam<std::size_t> {};

// Lines that report a failure: a component's construction or operation that went wrong on the
// simulated board (wiring that does not match a simulated device, say).
QStringList complaints(const QStringList& lines) {
    QStringList found;
    for (const QString& line : lines)
        if (line.contains("rror", Qt::CaseInsensitive) || line.contains("fail", Qt::CaseInsensitive) ||
            line.contains("cannot", Qt::CaseInsensitive) || line.contains("warning", Qt::CaseInsensitive))
            found << line;
    return found;
}

TEST_P(SheetBlockRun, RunsOnTheSimulatedBoard) {
    const SheetBlock& block = sheet_blocks().at(GetParam());
    SCOPED_TRACE(block.where);
    if (!block.run) GTEST_SKIP() << block.where << " is compiled only";
    tavix::test::CaptureOutput output;
    std::unique_ptr<QWidget> window = make_sheet_window();
    block.body(*window);
    tavix::test::process_events();
    // The end of a program, in its order: the registry's clean-up, the window destroyed, the
    // exit hooks. Then what the block published goes, which a program leaves to the process.
    tavix::detail::cleanup_registry_reporting();
    window.reset();
    tavix::run_exit_hooks();
    tavix::Module& main = tavix::Module::named("main");
    for (const QString& name : main.names()) {
        const QPointer<QObject> component = main.get(name);
        delete component.data();
    }
    tavix::test::process_events();
    EXPECT_EQ(complaints(output.lines()), QStringList()) << "all it printed:\n"
                                                        << output.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sheet, SheetBlockRun, ::testing::Range(std::size_t(0), sheet_blocks().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(sheet_blocks().at(info.param).name);
                         });

} // namespace
