// Geometry after each property write, the same for the panel, group box and layout surfaces:
// an unchanged coordinate comes from the table, so no write sends the widget back to where the
// constructor put it.
#include "containers_fixture.h"
#include "tavix/widgets/ArrangeBox.h"
#include "tavix/widgets/FramedCluster.h"
#include "tavix/widgets/PlainSurface.h"

#include <QSignalSpy>
#include <memory>
#include <stdexcept>

using namespace tavix;
using namespace tavix::test;
using namespace tavix::widgets;

namespace {
// Every surface starts at x 10, y 20, width 200, height 100.
std::unique_ptr<PlainSurface> make(QWidget* w, PlainSurface*) {
    return std::make_unique<PlainSurface>(w, "p", "#fff", 200, 100, "Panel", 10, 20, "", 0);
}
std::unique_ptr<FramedCluster> make(QWidget* w, FramedCluster*) {
    return std::make_unique<FramedCluster>(w, "g", "#fff", 200, 100, "Group", 10, 20, "", 0);
}
std::unique_ptr<ArrangeBox> make(QWidget* w, ArrangeBox*) {
    return std::make_unique<ArrangeBox>(w, "place", "#fff", 200, 100, 10, 20);
}
} // namespace

template <class W>
class SurfaceGeometry : public ::testing::Test {};
using Surfaces = ::testing::Types<PlainSurface, FramedCluster, ArrangeBox>;
TYPED_TEST_SUITE(SurfaceGeometry, Surfaces);

TYPED_TEST(SurfaceGeometry, EachWriteKeepsTheOthers) {
    ParentWindow window;
    auto s = make(&window, static_cast<TypeParam*>(nullptr));
    EXPECT_EQ(s->geometry(), QRect(10, 20, 200, 100));
    QSignalSpy moves(s.get(), &TypeParam::updateMoveSignal);
    QSignalSpy geometries(s.get(), &TypeParam::updateGeometrySignal);

    struct Step {
        const char* key;
        QVariant value;
        QRect geometry;
    };
    const Step steps[] = {
        {"posX", qint64(50), QRect(50, 20, 200, 100)},  {"posY", qint64(60), QRect(50, 60, 200, 100)},
        {"width", qint64(80), QRect(50, 60, 80, 100)},  {"height", qint64(90), QRect(50, 60, 80, 90)},
        {"posX", qint64(5), QRect(5, 60, 80, 90)},      {"width", 120.7, QRect(5, 60, 120, 90)},
        {"height", QString(" 70 "), QRect(5, 60, 120, 70)},
    };
    for (const Step& step : steps) {
        s->set_property(step.key, step.value);
        EXPECT_EQ(s->geometry(), step.geometry) << step.key;
        EXPECT_EQ(s->get_property(step.key), step.value) << step.key;
    }
    // Positions go through the move signal, sizes through the geometry signal.
    EXPECT_EQ(moves.count(), 3);
    EXPECT_EQ(geometries.count(), 4);
    EXPECT_EQ(moves.first(), (QVariantList{50, 20}));
    EXPECT_EQ(s->pos_x, QVariant(10));
    EXPECT_EQ(s->width_, QVariant(200));
}

TYPED_TEST(SurfaceGeometry, ValueThatIsNoWholeNumberIsKeptAndReported) {
    ParentWindow window;
    auto s = make(&window, static_cast<TypeParam*>(nullptr));
    for (const QVariant& bad : {QVariant("wide"), QVariant(), QVariant(qint64(1) << 40), QVariant(QVariantList{1})}) {
        EXPECT_THROW(s->set_property("width", bad), std::invalid_argument);
        EXPECT_EQ(s->get_property("width"), bad);
        EXPECT_EQ(s->geometry(), QRect(10, 20, 200, 100));
    }
    // A later write of another coordinate keeps the width the widget really has.
    s->set_property("height", qint64(40));
    EXPECT_EQ(s->geometry(), QRect(10, 20, 200, 40));
    s->set_property("width", qint64(60));
    EXPECT_EQ(s->geometry(), QRect(10, 20, 60, 40));
}

TEST(SurfaceGeometryConstruction, PositionThatIsNoWholeNumberFails) {
    ParentWindow window;
    EXPECT_THROW(PlainSurface(&window, "p", "#fff", "wide", 100, "Panel", 10, 20, "", 0), std::invalid_argument);
    EXPECT_THROW(FramedCluster(&window, "g", "#fff", 200, 100, "Group", QVariant(), 20, "", 0), std::invalid_argument);
    EXPECT_THROW(ArrangeBox(&window, "place", "#fff", 200, 100, 10, 2.5e10), std::invalid_argument);
    EXPECT_TRUE(window.children().isEmpty());
}
