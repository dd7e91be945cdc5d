// The window base: construction, onLoad, close, window properties.
#include "core/core_components.h"
#include "support/test_support.h"

#include "tavix/screen.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/module.h"

#include <QCloseEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace tavix;
using tavix::test::Journal;

namespace {

class LoadWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    int setups = 0;
    int loads = 0;
    void setup() override {
        ++setups;
        connect(this, &Screen::onLoad, this, [this] { ++loads; });
    }
};

class FailingSetup : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    void setup() override {
        Journal::add("setup");
        throw std::runtime_error("setup failed");
    }
public Q_SLOTS:
    void probe_rise() { Journal::add("handler"); }
};

class CountingSetup : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    void setup() override { Journal::add("setup"); }
};

} // namespace

TEST(Screen, DefaultsAndOptions) {
    auto w = Screen::create<LoadWindow>();
    EXPECT_EQ(w->windowTitle(), "My App");
    EXPECT_EQ(w->geometry(), QRect(100, 100, 600, 450));
    EXPECT_EQ(w->styleSheet(), "background-color: #f8f8f8;");
    EXPECT_EQ(w->get_property("backColor"), QVariant("#f8f8f8"));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->setups, 1);

    auto p = Screen::create<LoadWindow>("Positional", 320, "240", "#123456");
    EXPECT_EQ(p->windowTitle(), "Positional");
    EXPECT_EQ(p->geometry(), QRect(100, 100, 320, 240));
    EXPECT_EQ(p->styleSheet(), "background-color: #123456;");

    auto o = Screen::create<LoadWindow>({.title = "Named", .height = 200});
    EXPECT_EQ(o->windowTitle(), "Named");
    EXPECT_EQ(o->geometry(), QRect(100, 100, 600, 200));
}

TEST(Screen, EmptyBackgroundSetsNoStyleSheet) {
    for (const QVariant& background : {QVariant(QString("")), QVariant()}) {
        auto w = Screen::create<LoadWindow>({.background = background});
        EXPECT_EQ(w->styleSheet(), "");
        EXPECT_EQ(w->get_property("backColor"), QVariant("#f8f8f8"));
    }
}

TEST(Screen, SizeCoercion) {
    struct Case {
        QVariant width;
        int expected;
    };
    for (const Case& c : {Case{640.9, 640}, Case{QString("800"), 800}, Case{QString(" 7_00 "), 700}, Case{true, 1}}) {
        auto w = Screen::create<LoadWindow>({.width = c.width});
        EXPECT_EQ(w->width(), c.expected) << c.width.toString().toStdString();
    }
}

TEST(Screen, BadSizeEndsConstructionBeforeSetup) {
    EXPECT_THROW(Screen::create<CountingSetup>({.width = QString("800.0")}), std::invalid_argument);
    EXPECT_THROW(Screen::create<CountingSetup>({.height = QString("")}), std::invalid_argument);
    EXPECT_THROW(Screen::create<CountingSetup>({.width = QVariantList{1}}), TypeError);
    EXPECT_THROW(Screen::create<CountingSetup>({.width = std::nan("")}), std::invalid_argument);
    EXPECT_TRUE(Journal::lines().isEmpty());
}

TEST(Screen, FailingSetupLeavesNothingBound) {
    test::EdgeProbe probe("probe");
    Module::named("main").set("probe", &probe);
    EXPECT_THROW(Screen::create<FailingSetup>(), std::runtime_error);
    EXPECT_EQ(Journal::lines(), (QStringList{"setup"}));  // no listener call
    EXPECT_TRUE(Screen::_event_handlers().isEmpty());
    probe.fire(4);
    test::process_events();
    EXPECT_EQ(Journal::lines(), (QStringList{"setup"}));
}

TEST(Screen, OnLoadOnEveryShow) {
    auto w = Screen::create<LoadWindow>();
    EXPECT_EQ(w->loads, 1);  // connected in setup: sees the show of construction
    int later = 0;
    QObject::connect(w.get(), &Screen::onLoad, [&] { ++later; });
    w->hide();
    w->show();
    EXPECT_EQ(w->loads, 2);
    EXPECT_EQ(later, 1);
}

TEST(Screen, Properties) {
    auto w = Screen::create<LoadWindow>();
    w->set_property("width", 320);
    EXPECT_EQ(w->geometry(), QRect(100, 100, 320, 450));
    w->set_property("height", "200");
    EXPECT_EQ(w->geometry(), QRect(100, 100, 320, 200));
    EXPECT_THROW(w->set_property("height", "tall"), std::invalid_argument);
    EXPECT_THROW(w->set_property("width", QVariantMap()), TypeError);
    EXPECT_EQ(w->geometry(), QRect(100, 100, 320, 200));
    EXPECT_EQ(w->get_property("width"), QVariant(qint64(320)));
    EXPECT_EQ(w->get_property("height"), QVariant(qint64(200)));

    w->set_property("title", 42);
    EXPECT_EQ(w->windowTitle(), "42");
    EXPECT_EQ(w->get_property("title"), QVariant("42"));
    w->set_property("title", 2.0);
    EXPECT_EQ(w->windowTitle(), "2.0");

    w->set_property("backColor", "");
    EXPECT_EQ(w->styleSheet(), "background-color: ;");
    EXPECT_EQ(w->get_property("backColor"), QVariant(""));
    w->set_property("backColor", 5);
    EXPECT_EQ(w->get_property("backColor"), QVariant(5));
    EXPECT_EQ(w->get_property("backColor").userType(), QMetaType::Int);
    EXPECT_EQ(w->styleSheet(), "background-color: 5;");

    // Exact, case-sensitive names; the rest is ignored.
    w->set_property("BackColor", "#000000");
    w->set_property("other", 1);
    EXPECT_EQ(w->styleSheet(), "background-color: 5;");
    EXPECT_FALSE(w->get_property("BackColor").isValid());
    EXPECT_FALSE(w->get_property("other").isValid());
}

TEST(Screen, TavixNumIsOfferedByTheClassAndTheModule) {
    EXPECT_EQ(Screen::_tavix_num(" 3.50 "), QVariant(3.5));
    EXPECT_EQ(Screen::_tavix_num("1e3").userType(), QMetaType::LongLong);
    EXPECT_EQ(Screen::_tavix_num("abc", -1), QVariant(-1));
    EXPECT_FALSE(tavix::_tavix_num("abc", QVariant()).isValid());
    EXPECT_EQ(tavix::_tavix_num("42"), QVariant(qint64(42)));
}

TEST(Screen, CloseReleasesTheHardwareOfTheWholeProcess) {
    test::CleanAndClose comp("comp");
    get_registry().register_("comp", &comp);
    auto a = Screen::create<LoadWindow>();
    auto b = Screen::create<LoadWindow>();
    EXPECT_TRUE(a->close());
    EXPECT_FALSE(a->isVisible());
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(Journal::lines(), (QStringList{"cleanup comp"}));
    a->show();
    EXPECT_TRUE(a->close());  // the second clean-up finds nothing registered
    EXPECT_EQ(Journal::lines(), (QStringList{"cleanup comp"}));
}

namespace {
class Registering : public HardwareComponent, public Cleanable {
    Q_OBJECT
public:
    void cleanup() override { get_registry().register_(QStringLiteral("late%1").arg(++n), nullptr); }
    int n = 0;
};
} // namespace

TEST(Screen, CloseStillClosesWhenTheCleanupFails) {
    Registering r;
    get_registry().register_("r", &r);
    auto w = Screen::create<LoadWindow>();
    test::CaptureOutput out;
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(out.lines(), (QStringList{"Error during hardware cleanup: hardware registry changed size during cleanup"}));
}

#include "test_screen.moc"
