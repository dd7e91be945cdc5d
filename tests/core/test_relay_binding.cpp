// How a relay's toggled(bool) reaches a window's <member>_toggle handler: through the widget
// binder when the relay is a member of the window (an object of its tree with the member's
// name), and not at all when the relay is only among the program's named objects.
#include "core/core_components.h"
#include "support/test_support.h"

#include "tavix/hardware/RelaySwitch.h"
#include "tavix/screen.h"
#include "tavix/shared/module.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>

using namespace tavix;
using tavix::hardware::RelaySwitch;
using tavix::test::Journal;

namespace {

constexpr int kPin = 17;

// The relay as a member of the window, made in setup as a generated program makes a widget.
class RelayMemberWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    void setup() override {
        relay = new RelaySwitch(kPin, {.parent = this});
        relay->setObjectName("relay");
    }
    RelaySwitch* relay = nullptr;
public Q_SLOTS:
    void relay_toggle(bool on) { Journal::add(QStringLiteral("relay_toggle %1").arg(on)); }
};

// The same handler, with the relay only among the program's named objects.
class RelayHandlerWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
public Q_SLOTS:
    void relay_toggle(bool on) { Journal::add(QStringLiteral("relay_toggle %1").arg(on)); }
};

QStringList toggles() { return Journal::lines().filter(QRegularExpression("^relay_toggle")); }

} // namespace

TEST(RelayBinding, ARelayThatIsAWindowMemberReachesItsToggleHandlerWithEachState) {
    auto w = Screen::create<RelayMemberWindow>();
    // Also published for the registry's clean-up, as the program does: it is still one
    // connection, one call per change.
    Module::named("main").set("relay", w->relay);
    w->relay->turn_on();
    w->relay->turn_on();  // no change: nothing reported
    w->relay->toggle();
    w->relay->close();  // already off: nothing reported
    EXPECT_EQ(toggles(), (QStringList{"relay_toggle 1", "relay_toggle 0"}));
    EXPECT_TRUE(Screen::_event_handlers().isEmpty());  // no sensor suffix: nothing recorded
}

TEST(RelayBinding, ARelayOnlyAmongTheProgramsObjectsIsNotBound) {
    RelaySwitch relay(kPin);
    relay.setObjectName("relay");
    Module::named("main").set("relay", &relay);
    auto w = Screen::create<RelayHandlerWindow>();
    relay.turn_on();
    relay.turn_off();
    EXPECT_TRUE(toggles().isEmpty());
    EXPECT_TRUE(Screen::_event_handlers().isEmpty());

    // What such a program writes instead: the connection, made where it makes its window.
    QObject::connect(&relay, &RelaySwitch::toggled, w.get(), &RelayHandlerWindow::relay_toggle);
    relay.turn_on();
    EXPECT_EQ(toggles(), (QStringList{"relay_toggle 1"}));
}

#include "test_relay_binding.moc"
