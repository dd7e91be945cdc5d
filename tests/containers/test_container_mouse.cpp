// Mouse routing on the offscreen platform: a group box passes presses on its own surface to
// whatever lies beneath it, while widgets placed on it (its children) still get theirs. A
// panel is a surface: it takes the presses on its area.
#include "containers_fixture.h"
#include "tavix/widgets/Group.h"
#include "tavix/widgets/Panel.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace tavix;
using namespace tavix::test;
using namespace tavix::widgets;

namespace {
QPushButton* button(QWidget* parent, const QRect& geometry) {
    auto* b = new QPushButton(QStringLiteral("b"), parent);
    b->setGeometry(geometry);
    b->show();
    return b;
}

// A press and release at pos of the window, routed by Qt as a real click would be.
void click(QWidget& window, const QPoint& pos) {
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, pos);
}

struct Scene : ::testing::Test {
    ParentWindow window{true};
    QPushButton* under = nullptr;  // a sibling beneath the group, window coordinates 20,20
    void SetUp() override {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        under = button(&window, QRect(20, 20, 100, 40));
    }
    Group* group(const Group::Options& o = {.width = 300, .height = 200}) {
        auto* g = new Group(&window, o);
        g->show();
        return g;
    }
};
} // namespace

TEST_F(Scene, GroupPassesPressesToTheWidgetBeneath) {
    Group* g = group();
    EXPECT_EQ(window.children().last(), g);  // on top of the button
    EXPECT_EQ(window.childAt(30, 30), under);
    EXPECT_EQ(window.childAt(250, 150), nullptr);
    QSignalSpy clicked(under, &QPushButton::clicked);
    click(window, {30, 30});
    EXPECT_EQ(clicked.count(), 1);
    // A drawn border changes nothing while nothing is placed on the group.
    g->set_property("border/borderSize", qint64(4));
    g->set_property("border/borderEnabled", true);
    EXPECT_EQ(window.childAt(1, 100), nullptr);
    EXPECT_TRUE(g->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(Scene, PanelTakesPressesOnItsArea) {
    auto* p = new Panel(&window, {.width = 300, .height = 200});
    p->show();
    EXPECT_EQ(window.childAt(30, 30), p);
    QSignalSpy clicked(under, &QPushButton::clicked);
    click(window, {30, 30});
    EXPECT_EQ(clicked.count(), 0);
    // A widget placed on the panel is its child, drawn and clicked inside it.
    QPushButton* inside = button(p, QRect(40, 40, 60, 30));
    EXPECT_EQ(inside->parentWidget(), p);
    EXPECT_EQ(window.childAt(50, 50), inside);
    QSignalSpy inside_clicked(inside, &QPushButton::clicked);
    click(window, {50, 50});
    EXPECT_EQ(inside_clicked.count(), 1);
}

TEST_F(Scene, WidgetsPlacedOnAGroupStillGetPresses) {
    Group* g = group({.x = 0, .y = 0, .width = 300, .height = 200});
    QPushButton* inside = button(g, QRect(150, 100, 60, 30));
    EXPECT_EQ(inside->parentWidget(), g);
    EXPECT_EQ(window.childAt(160, 110), inside);
    EXPECT_EQ(window.childAt(30, 30), under);      // the group's own surface still passes
    EXPECT_EQ(window.childAt(250, 20), nullptr);
    QSignalSpy inside_clicked(inside, &QPushButton::clicked), under_clicked(under, &QPushButton::clicked);
    click(window, {160, 110});
    click(window, {30, 30});
    EXPECT_EQ(inside_clicked.count(), 1);
    EXPECT_EQ(under_clicked.count(), 1);

    // The hit area follows the child: moved, hidden, shown, deleted.
    inside->move(10, 10);
    EXPECT_EQ(window.childAt(15, 15), inside);
    EXPECT_EQ(window.childAt(160, 110), nullptr);
    inside->hide();
    EXPECT_EQ(window.childAt(15, 15), nullptr);
    EXPECT_EQ(window.childAt(30, 30), under);
    EXPECT_TRUE(g->testAttribute(Qt::WA_TransparentForMouseEvents));
    inside->show();
    EXPECT_EQ(window.childAt(15, 15), inside);
    delete inside;
    EXPECT_TRUE(g->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(g->mask().isEmpty());
    EXPECT_EQ(window.childAt(30, 30), under);
}

TEST_F(Scene, DrawnBorderOfAGroupWithWidgetsIsPartOfItsArea) {
    Group* g = group();
    button(g, QRect(150, 100, 60, 30));
    EXPECT_EQ(window.childAt(1, 100), nullptr);
    g->set_property("border/borderSize", qint64(4));
    g->set_property("border/borderEnabled", true);
    // The border must stay painted, so presses on it stop at the group.
    EXPECT_EQ(window.childAt(1, 100), g);
    EXPECT_EQ(window.childAt(5, 100), nullptr);
    g->set_property("border/borderEnabled", false);
    EXPECT_EQ(window.childAt(1, 100), nullptr);
    // A resize keeps the ring on the new edge.
    g->set_property("border/borderEnabled", true);
    g->set_property("width", qint64(250));
    EXPECT_EQ(window.childAt(248, 100), g);
    EXPECT_EQ(window.childAt(290, 100), nullptr);
}

TEST_F(Scene, NestedGroupsPassPressesThroughEveryLevel) {
    Group* outer = group();
    auto* inner = new Group(outer, {.x = 50, .y = 50, .width = 200, .height = 100});
    inner->show();
    EXPECT_TRUE(outer->testAttribute(Qt::WA_TransparentForMouseEvents));
    QPushButton* deep = button(inner, QRect(10, 10, 50, 20));
    EXPECT_EQ(window.childAt(65, 65), deep);
    auto* lower = button(&window, QRect(200, 120, 40, 20));
    lower->lower();
    EXPECT_EQ(window.childAt(210, 125), lower);  // under the empty part of both groups
    QSignalSpy deep_clicked(deep, &QPushButton::clicked);
    click(window, {65, 65});
    EXPECT_EQ(deep_clicked.count(), 1);
    delete deep;
    EXPECT_TRUE(inner->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(outer->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(window.childAt(65, 65), nullptr);
}
