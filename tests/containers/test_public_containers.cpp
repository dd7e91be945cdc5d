/*
 * Covers Panel and Group, which take a parent and an optional set of named options instead of
 * PlainSurface's long argument list. The tests read defaults and options back through geometry,
 * sheet and properties, and use RaiseWatch to see whether construction lifted the widget.
 */
#include "containers_fixture.h"
#include "tavix/widgets/Group.h"
#include "tavix/widgets/Panel.h"

using namespace tavix;
using namespace tavix::test;
using namespace tavix::widgets;

TEST(Panel, DefaultsWithTheParentAlone) {
    ParentWindow w(true);
    RaiseWatch watch;
    // Declared after the window, so it is destroyed first and leaves the child list; the other way
    // round, the window would delete an object on the stack.
    Panel p(&w);
    EXPECT_EQ(p.geometry(), QRect(0, 0, 300, 200));
    EXPECT_EQ(p.styleSheet(), "background-color: #f0f0f0;border: none;");
    EXPECT_FALSE(watch.raised(&p));
    EXPECT_EQ(p.get_property("id"), QVariant());
    EXPECT_EQ(p.get_property("text"), QVariant(""));
    EXPECT_EQ(p.get_property("zIndex"), QVariant(qint64(0)));
    EXPECT_EQ(tree(p.get_property("border")), PlainSurface::default_border());
    EXPECT_EQ(p.type, "Panel");
    // The identifier stays no value for the panel's whole life.
    p.set_property("id", "named");
    EXPECT_EQ(p.get_property("id"), QVariant());
}

TEST(Panel, OptionsReachTheSurface) {
    ParentWindow w(true);
    RaiseWatch watch;
    Panel p(&w, {.x = 10, .y = 20, .width = 120, .height = 60, .text = "t", .background = "#123456", .z_index = 1});
    EXPECT_EQ(p.geometry(), QRect(10, 20, 120, 60));
    EXPECT_EQ(p.styleSheet(), "background-color: #123456;border: none;");
    EXPECT_EQ(p.get_property("text"), QVariant("t"));
    EXPECT_TRUE(watch.raised(&p));
    for (int z : {0, -1}) {
        watch.clear();
        Panel q(&w, {.z_index = z});
        EXPECT_FALSE(watch.raised(&q)) << z;
    }
}

TEST(Group, DefaultsWithTheParentAlone) {
    ParentWindow w(true);
    RaiseWatch watch;
    Group g(&w);
    EXPECT_EQ(g.type, "Group");
    EXPECT_EQ(g.geometry(), QRect(0, 0, 300, 200));
    EXPECT_EQ(g.get_property("backColor"), QVariant("#f0f0f0"));
    EXPECT_EQ(g.get_property("border/borderEnabled"), QVariant(false));
    EXPECT_EQ(g.get_property("border/borderColor"), QVariant("#000000"));
    EXPECT_EQ(g.get_property("border/radius/enabled"), QVariant(false));
    // The stored #f0f0f0 doesn't reach the sheet: a group's background stays transparent.
    EXPECT_EQ(g.styleSheet(), "background: transparent;border: none;");
    EXPECT_TRUE(g.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(g.get_property("id"), QVariant());
    // Unlike Panel, which rises for 1, a group stays put even with a positive z.
    Group raised(&w, {.z_index = 3});
    EXPECT_FALSE(watch.raised(&raised));
}
