// One window with nested panels and groups, rendered offscreen: the colours where the
// surfaces, borders, corners and transparent group areas must be. Set TAVIX_GRAB_DIR to keep
// the picture as containers.png.
#include "containers_fixture.h"
#include "tavix/widgets/FramedCluster.h"
#include "tavix/widgets/Group.h"
#include "tavix/widgets/Panel.h"
#include "tavix/widgets/PlainSurface.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

using namespace tavix;
using namespace tavix::test;
using namespace tavix::widgets;

namespace {
// A label styled the way the library's own widgets style themselves: every rule set.
QLabel* label(QWidget* parent, const QRect& geometry, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(geometry);
    l->setStyleSheet("background-color: #ffffff;color: #000000;font-size: 12px;border: none;border-radius: 0px;");
    return l;
}

// Radii are always enabled: a surface placed on another takes the outer one's corner rules
// when it writes none of its own (a style sheet without selector reaches the descendants).
PropertyTree border(qint64 size, const QString& color, qint64 radius) {
    return PropertyTree{
        {"borderEnabled", true},
        {"borderSize", size},
        {"borderColor", color},
        {"radius", PropertyTree{{"bottomLeft", radius}, {"bottomRight", radius}, {"topLeft", radius},
                                {"topRight", radius}, {"enabled", true}}
                       .toVariant()},
    };
}
} // namespace

TEST(ContainerRender, NestedPanelsAndGroups) {
    QWidget window;
    window.resize(480, 320);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);

    auto* a = new PlainSurface(&window, "a", "#cfe3f5", 300, 220, "Panel", 10, 10, "", 0,
                               border(4, "#1f4e79", 16).toVariant());
    label(a, QRect(20, 20, 120, 30), "On panel A");
    auto* b = new PlainSurface(a, "b", "#fce4b8", 130, 140, "Panel", 150, 60, "", 0, border(2, "#a0522d", 0).toVariant());
    label(b, QRect(10, 10, 110, 30), "On panel B");
    auto* g = new FramedCluster(a, "g", "#00ff00", 120, 130, "Group", 20, 70, "", 0, 3, "#c00000", true, 10, 10, 10,
                                10, true);
    auto* in_group = new QPushButton("In group", g);
    in_group->setGeometry(15, 40, 90, 30);
    in_group->setStyleSheet("background-color: #e0e0e0;color: #000000;font-size: 12px;border: 1px solid #808080;"
                            "border-radius: 0px;");
    // A window-level group over a panel made before it; the group draws nothing.
    new Panel(&window, {.x = 330, .y = 200, .width = 130, .height = 100, .background = "#d9ead3"});
    auto* h = new Group(&window, {.x = 320, .y = 10, .width = 150, .height = 300});
    label(h, QRect(10, 10, 120, 30), "On group H");

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage image = window.grab().toImage();
    if (const QByteArray dir = qgetenv("TAVIX_GRAB_DIR"); !dir.isEmpty())
        image.save(QDir(QString::fromLocal8Bit(dir)).filePath("containers.png"));

    struct Spot {
        const char* what;
        QPoint at;  // window coordinates
        QColor colour;
    };
    const Spot spots[] = {
        {"panel A surface", {290, 215}, QColor("#cfe3f5")},
        {"panel A border", {11, 120}, QColor("#1f4e79")},
        {"panel A rounded corner", {10, 10}, Qt::white},
        {"panel B surface", {220, 190}, QColor("#fce4b8")},
        {"panel B border", {160, 140}, QColor("#a0522d")},
        {"panel B square corner", {160, 70}, QColor("#a0522d")},
        {"group G shows panel A through", {90, 95}, QColor("#cfe3f5")},
        {"group G border", {31, 145}, QColor("#c00000")},
        {"group H shows the window through", {400, 150}, Qt::white},
        {"group H shows panel C through", {400, 250}, QColor("#d9ead3")},
        {"label on group H", {335, 25}, Qt::white},
    };
    for (const Spot& s : spots) EXPECT_EQ(image.pixelColor(s.at).name(), s.colour.name()) << s.what;
    EXPECT_EQ(in_group->parentWidget(), g);
    EXPECT_EQ(b->parentWidget(), a);
}
