// A generated-style window with a _change handler on a HallProbe: the binder's three-argument
// listener call reaches the sensor, and edges of the digital pin run the handler on the GUI
// thread with the channel in the payload.
#include "threshold_fixture.h"

#include "tavix/screen.h"
#include "tavix/shared/module.h"

#include <QThread>

namespace tavix::test::threshold {
namespace {

class HallWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    QList<QVariantMap> payloads;
    bool off_gui_thread = false;

public Q_SLOTS:
    void hall_change(const QVariantMap& payload) {
        payloads << payload;
        off_gui_thread = off_gui_thread || QThread::currentThread() != thread();
    }
};

TEST(ThresholdEndToEnd, ChangeHandlerRunsOnEdgesOfTheDigitalPin) {
    HallProbe hall({.digital_pin = 17});
    hall.setObjectName("hall");
    Module::named("main").set("hall", &hall);
    auto window = Screen::create<HallWindow>();
    EXPECT_TRUE(hall.event_registered());
    EXPECT_EQ(sim::pin_state(17).edge, gpio::BOTH);
    EXPECT_EQ(sim::pin_state(17).bouncetime, 50);

    sim::set_input(17, 0);  // the pull-up held it high
    sim::flush();
    ASSERT_TRUE(wait_until([&] { return window->payloads.size() == 1; }));
    EXPECT_EQ(window->payloads[0], (QVariantMap{{"channel", qint64(17)}}));

    sim::advance(std::chrono::milliseconds(60));  // past the bounce time
    sim::set_input(17, 1);
    sim::flush();
    ASSERT_TRUE(wait_until([&] { return window->payloads.size() == 2; }));
    EXPECT_FALSE(window->off_gui_thread);
}

} // namespace
} // namespace tavix::test::threshold

#include "test_handler_e2e.moc"
