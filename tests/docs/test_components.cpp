// docs/COMPONENTS.md's blocks, run as a program runs them: each on a fresh simulated board,
// in a window of its own, and then taken down as the program's end does (handlers held, the
// registry's clean-up, the window destroyed, the exit hooks). A block passes when nothing it
// does raises and nothing is printed that reports a failure. That the blocks compile, and that
// the sheet's list of components the clean-up leaves alone is exact, the build itself checks
// (see CMakeLists.txt); the claims of its prose that no block shows are checked at the end.
#include "sheet_blocks.h"
#include "support/test_support.h"

#include "tavix/app.h"
#include "tavix/hardware/CharDisplay.h"
#include "tavix/hardware/LedMatrix.h"
#include "tavix/platform/sim/sim_hd44780.h"
#include "tavix/platform/sim/sim_max7219.h"
#include "tavix/shared/exit_hooks.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/module.h"
#include "tavix/widgets/Slider.h"
#include "tavix/widgets/Toggle.h"

#include <QPointer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    // The end of a program, in its order: its handlers held and the interrupt raised, the
    // registry's clean-up, the window destroyed, the exit hooks. Then what the block published
    // goes, which a program leaves to the process. (The reset hooks end the ending.)
    tavix::detail::begin_shutdown();
    tavix::request_interrupt();
    tavix::get_bridge()->discard_pending();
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

// What the sheet says in its prose, where no block shows it.

TEST(SheetClaims, ToggleInCodeEmitsNoToggledWhileAClickDoes) {
    QWidget window;
    tavix::widgets::Toggle toggle(&window, {});
    QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
    QSignalSpy clicked(&toggle, &QAbstractButton::clicked);
    QSignalSpy changed(&toggle, &tavix::widgets::FlipSwitch::stateChanged);
    toggle.toggle();
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(toggle.isChecked());
    toggle.click();
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_EQ(toggled.at(0).at(0), QVariant(false));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(toggle.get_property("checked"), QVariant(false));
}

TEST(SheetClaims, ASliderStartsAtItsMinimum) {
    QWidget window;
    tavix::widgets::Slider slider(&window, {.minimum = 20, .maximum = 30});
    EXPECT_EQ(slider.get_value(), 20);
}

// The registry's clean-up blanks a registered display and leaves a registered matrix lit, also
// once the matrix is destroyed; stop_scroll() and clear() still blank it afterwards.
TEST(SheetClaims, TheCleanUpDarkensTheDisplayAndLeavesTheMatrixLit) {
    namespace sim = tavix::platform::sim;
    auto chain = std::make_shared<sim::SimMAX7219Chain>(4);
    sim::spi().attach(0, tavix::platform::ChipSelect::native(0), chain);
    auto lcd_chip = sim::attach_lcd_backpack(0x27);
    auto* matrix = new tavix::hardware::LedMatrix("spi", 32, 8, {.mosi_pin = 10, .sclk_pin = 11, .cs_pin = 8});
    auto* lcd = new tavix::hardware::CharDisplay({.address = 0x27});
    tavix::get_registry().register_("matrix", matrix);
    tavix::get_registry().register_("lcd", lcd);
    lcd->init();
    lcd->write("Running");
    ASSERT_EQ(lcd_chip->controller().text(0, 0, 7), "Running");
    matrix->set_text("OK", 0, 0);
    matrix->show();
    const std::vector<std::string> lit = chain->grid();
    const std::vector<std::string> dark(8, std::string(32, '.'));
    ASSERT_NE(lit, dark);

    tavix::detail::cleanup_registry_reporting();
    EXPECT_FALSE(lcd_chip->backlight());
    EXPECT_EQ(lcd_chip->controller().row(0), std::string(16, ' '));
    EXPECT_EQ(chain->grid(), lit);
    matrix->stop_scroll();
    matrix->clear();
    EXPECT_EQ(chain->grid(), dark);

    matrix->set_text("OK", 0, 0);
    matrix->show();
    delete matrix;
    EXPECT_EQ(chain->grid(), lit);
    delete lcd;
}

} // namespace
