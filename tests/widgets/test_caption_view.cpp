#include "support/test_support.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/widget_rules_p.h"
#include "widget_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavix;
using namespace tavix::test;
using tavix::widgets::CaptionView;

namespace {
const QString plain_base = "background-color: #ffffff;color: rgba(0, 0, 0, 1);font-size: 12px;";
const QString no_border = "border: none;border-radius: 0px;";
const QString corners12_4 = "border-top-left-radius: 12px;border-top-right-radius: 12px;"
                            "border-bottom-left-radius: 4px;border-bottom-right-radius: 4px;";
const QString border2 = "border: 2px solid #808080;" + corners12_4;
} // namespace

using CaptionViewTest = WidgetTest;

TEST_F(CaptionViewTest, ConstructionBuildsTreeGeometryAndSheet) {
    CaptionView* l = label();
    const PropertyTree expected{
        {"id", s("lbl")},
        {"width", n(100)},
        {"height", n(40)},
        {"backColor", s("#ffffff")},
        {"posX", n(10)},
        {"posY", n(20)},
        {"image", PropertyTree{{"enabled", false}, {"imageName", s("")}, {"imageAlign", s("")}, {"width", n(100)},
                               {"height", n(40)}}
                      .toVariant()},
        {"textFont", PropertyTree{{"bold", false}, {"italic", false}, {"underline", false}, {"fontSize", n(12)},
                                  {"fontFamily", s("Arial")}, {"textAlign", s("MiddleCenter")}}
                         .toVariant()},
        {"text", s("Hello")},
        {"foreColor", s("rgba(0, 0, 0, 1)")},
        {"border", PropertyTree{{"radius", PropertyTree{{"bottomLeft", n(0)}, {"bottomRight", n(0)}, {"topLeft", n(0)},
                                                        {"topRight", n(0)}, {"enabled", false}}
                                               .toVariant()},
                                {"borderEnabled", false}, {"borderSize", n(0)}, {"borderColor", s("#808080")}}
                       .toVariant()},
    };
    EXPECT_EQ(l->properties.repr().toStdString(), expected.repr().toStdString());
    EXPECT_TRUE(is_none(l->rowCol));
    // The tree keeps the caller's colour texts; the attributes hold the converted ones.
    EXPECT_EQ(l->back_color, "rgba(255, 255, 255, 1)");
    EXPECT_EQ(l->border_color, "rgba(128, 128, 128, 1)");

    EXPECT_EQ(l->geometry(), QRect(10, 20, 100, 40));
    EXPECT_EQ(l->text(), "Hello");
    EXPECT_EQ(l->font().family(), "Arial");
    EXPECT_EQ(l->font().pointSize(), 12);
    EXPECT_EQ(l->alignment(), Qt::AlignVCenter | Qt::AlignHCenter);
    EXPECT_EQ(l->styleSheet(), plain_base + no_border);
    EXPECT_EQ(l->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(l->hasMouseTracking());
    EXPECT_TRUE(l->testAttribute(Qt::WA_StyledBackground));
    EXPECT_FALSE(l->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(l->mask().isEmpty());
    // No fixed size: the label can still be resized.
    EXPECT_EQ(l->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

TEST_F(CaptionViewTest, ConstructorFailsOnAColourThatIsNone) {
    EXPECT_THROW(CaptionView(window.get(), s("x"), s("nope"), s("#000"), 0, 0, 10, 10, s("t"), "Arial",
                             s("TopLeft"), n(12), false, false, false),
                 std::invalid_argument);
}

// Each row: the path written on a bordered label and the whole sheet afterwards.
TEST_F(CaptionViewTest, SetPropertyRebuildsTheSheetFromTheTree) {
    const QString base = plain_base;
    const struct {
        const char* path;
        QVariant value;
        QString sheet;
    } cases[] = {
        {"id", s("other"), base + border2},
        {"backColor", s("rgba(42, 245, 152, 1)"),
         "background-color: rgba(42, 245, 152, 1);color: rgba(0, 0, 0, 1);font-size: 12px;" + border2},
        {"foreColor", s("#123456"), "background-color: #ffffff;color: #123456;font-size: 12px;" + border2},
        {"textFont/fontSize", QVariant(19.5),
         "background-color: #ffffff;color: rgba(0, 0, 0, 1);font-size: 19.5px;" + border2},
        {"border/borderColor", s("red"), base + "border: 2px solid red;" + corners12_4},
        {"border/borderSize", n(0), base + "border: none;" + corners12_4},
        {"border/borderSize", n(-3), base + "border: none;" + corners12_4},
        {"border/borderEnabled", false, base + no_border},
        {"border/radius/enabled", false, base + "border: 2px solid #808080;border-radius: 0px;"},
        {"border/radius/topLeft", n(10),
         base + "border: 2px solid #808080;border-top-left-radius: 10px;border-top-right-radius: 12px;"
                "border-bottom-left-radius: 4px;border-bottom-right-radius: 4px;"},
        {"zIndex", n(3), base + border2 + "z-index: 3;"},
        {"image/imageName", s("pics/a.png"), base + border2 + "background-image: url(pics/a.png);"},
        {"image/enabled", true, base + border2 + "background-image: url();"},
        {"image/enabled", false, base + border2 + "background-image: none;"},
        {"text", n(42), base + border2},
        {"a/b/c", n(1), base + border2},
    };
    for (const auto& c : cases) {
        CaptionView* l = bordered_label();
        l->set_property(c.path, c.value);
        EXPECT_EQ(l->styleSheet(), c.sheet) << c.path;
        EXPECT_EQ(l->get_property(c.path), c.value) << c.path;
        delete l;
    }
}

TEST_F(CaptionViewTest, CornerRulesFollowTopLeftTopRightBottomLeftBottomRight) {
    CaptionView* l = bordered_label();
    PropertyTree radius = PropertyTree::from_variant(l->get_property("border/radius"));
    radius.insert("topLeft", n(10));
    radius.insert("topRight", n(20));
    radius.insert("bottomLeft", n(30));
    l->set_property("border/radius/bottomRight", n(40));
    EXPECT_TRUE(l->styleSheet().endsWith("border-top-left-radius: 10px;border-top-right-radius: 20px;"
                                         "border-bottom-left-radius: 30px;border-bottom-right-radius: 40px;"));
}

TEST_F(CaptionViewTest, TheCoreExampleSheetIsExact) {
    CaptionView* l = new CaptionView(window.get(), s("x"), s("rgba(42, 245, 152, 1)"), s("rgba(0, 0, 0, 1)"), 0, 0,
                                     120, 60, s("Go"), "Arial", s("MiddleCenter"), n(19), false, false, false, n(1),
                                     s("#808080"), true, n(4), n(4), n(12), n(12), true);
    l->set_property("id", s("y"));
    EXPECT_EQ(l->styleSheet(),
              "background-color: rgba(42, 245, 152, 1);color: rgba(0, 0, 0, 1);font-size: 19px;border: 1px solid "
              "#808080;border-top-left-radius: 12px;border-top-right-radius: 12px;border-bottom-left-radius: "
              "4px;border-bottom-right-radius: 4px;");
}

TEST_F(CaptionViewTest, AppendedRulesLastUntilTheNextRestyle) {
    CaptionView* l = bordered_label();
    l->set_property("zIndex", n(3));
    l->set_property("text", s("again"));
    EXPECT_EQ(l->styleSheet(), plain_base + border2);
    EXPECT_EQ(l->get_property("zIndex"), n(3));
    // Direct image calls append to whatever is current.
    l->set_image(s("a.png"));
    l->set_image(s("b.png"));
    EXPECT_EQ(l->styleSheet(), plain_base + border2 + "background-image: url(a.png);background-image: url(b.png);");
    EXPECT_EQ(l->get_property("image/enabled"), QVariant(false));  // set_image_visibility never writes it
    l->set_image_visibility(true);
    EXPECT_TRUE(l->styleSheet().endsWith("background-image: url(b.png);"));
}

TEST_F(CaptionViewTest, RestyleEmitsEmptyBaseAndFullSheetAndOneFont) {
    CaptionView* l = bordered_label();
    QSignalSpy sheets(l, &CaptionView::updateStyleSheetSignal);
    QSignalSpy fonts(l, &CaptionView::updateFontSignal);
    QSignalSpy texts(l, &CaptionView::updateTextSignal);
    QSignalSpy geometry(l, &CaptionView::updateGeometrySignal);
    QSignalSpy fixed(l, &CaptionView::updateFixedSizeSignal);
    QSignalSpy moves(l, &CaptionView::updateMoveSignal);
    l->set_property("textFont/fontSize", n(20));
    ASSERT_EQ(sheets.size(), 3);
    EXPECT_EQ(sheets[0][0].toString(), "");
    EXPECT_EQ(sheets[1][0].toString(), "background-color: #ffffff;color: rgba(0, 0, 0, 1);font-size: 20px;");
    EXPECT_EQ(sheets[2][0].toString(), sheets[1][0].toString() + border2);
    ASSERT_EQ(fonts.size(), 1);
    EXPECT_EQ(fonts[0][0].value<QFont>().pointSize(), 20);
    EXPECT_EQ(texts.size() + geometry.size() + fixed.size() + moves.size(), 0);
    EXPECT_EQ(l->font().pointSize(), 20);
}

TEST_F(CaptionViewTest, SideEffectsOfSizePositionTextAlignmentAndReadOnly) {
    CaptionView* l = label();
    l->set_property("width", n(200));
    EXPECT_EQ(l->minimumSize(), QSize(200, 40));
    EXPECT_EQ(l->maximumSize(), QSize(200, 40));
    l->set_property("posY", n(5));
    EXPECT_EQ(l->pos(), QPoint(10, 5));
    l->set_property("text", n(42));
    EXPECT_EQ(l->text(), "42");
    EXPECT_EQ(l->get_property("text"), n(42));
    l->set_property("textFont/textAlign", s("BottomRight"));
    EXPECT_EQ(l->alignment(), Qt::AlignBottom | Qt::AlignRight);
    l->set_property("readOnly", true);
    EXPECT_FALSE(l->testAttribute(Qt::WA_TranslucentBackground));
    l->set_property("readOnly", false);
    EXPECT_TRUE(l->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(l->properties.keys().mid(11), (QStringList{"readOnly"}));
}

TEST_F(CaptionViewTest, PathWalkCreatesTablesAndKeepsEmptyNames) {
    CaptionView* l = label();
    l->set_property("a/b/c", n(7));
    EXPECT_EQ(l->get_property("a/b/c"), n(7));
    EXPECT_TRUE(PropertyTree::is_tree(l->get_property("a/b")));
    l->set_property("", s("empty"));
    EXPECT_EQ(l->properties.at(""), s("empty"));
    l->set_property("x//y", n(1));
    EXPECT_EQ(PropertyTree::from_variant(l->get_property("x")).keys(), (QStringList{""}));
}

TEST_F(CaptionViewTest, GetPropertyReturnsLiveTablesAndNamesTheWholePathWhenMissing) {
    CaptionView* l = bordered_label();
    EXPECT_EQ(l->get_property("border/radius/topLeft"), n(12));
    const QString before = l->styleSheet();
    PropertyTree radius = PropertyTree::from_variant(l->get_property("border/radius"));
    radius.insert("topLeft", n(30));
    EXPECT_EQ(l->get_property("border/radius/topLeft"), n(30));
    EXPECT_EQ(l->styleSheet(), before);  // no restyle

    for (const char* path : {"textFont/borderSize", "nothing", "border/radius/x"}) {
        try {
            l->get_property(path);
            ADD_FAILURE() << path;
        } catch (const KeyError& e) {
            EXPECT_EQ(std::string(e.what()), "Property '" + std::string(path) + "' not found in properties.");
        }
    }
    EXPECT_THROW(l->get_property("text/more"), TypeError);
}

// The label swallows every failure, prints one line, keeps what was done, and goes on: a
// sound value written back at the same path restores the whole sheet.
TEST_F(CaptionViewTest, FailuresArePrintedAndTheLabelGoesOn) {
    const QVariantMap border{{"radius", QVariantMap{{"bottomLeft", n(4)}, {"bottomRight", n(4)}, {"topLeft", n(12)},
                                                    {"topRight", n(12)}, {"enabled", true}}},
                             {"borderEnabled", true}, {"borderSize", n(2)}, {"borderColor", s("#808080")}};
    const QString full = plain_base + border2;
    const struct {
        const char* path;
        QVariant value;
        QString sheet_after;
        QVariant repair;
    } cases[] = {
        {"text/more", n(1), full, n(1)},                 // a level that is no table (repair: "text/more2")
        {"width", s("wide"), full, n(100)},              // a text the fixed-size signal cannot carry
        {"posX", QVariant(1.5), full, n(3)},             // nor a fraction
        {"border/borderSize", s("x"), plain_base, n(2)}, // update_border fails: base style alone
        {"textFont/fontSize", s("big"), "", n(12)},      // create_font fails: the sheet stays empty
        {"border", n(5), plain_base, border},            // a table replaced by a number
        {"border/radius/topLeft", s("abc"), // the mask cannot read the radius; the sheet takes it as it is
         QString(full).replace("top-left-radius: 12px", "top-left-radius: abcpx"), n(12)},
    };
    for (const auto& c : cases) {
        CaptionView* l = bordered_label();
        CaptureOutput out;
        l->set_property(c.path, c.value);
        ASSERT_EQ(out.lines().size(), 1) << c.path;
        EXPECT_TRUE(out.lines()[0].startsWith("Something went wrong:  ")) << out.text().toStdString();
        EXPECT_EQ(l->styleSheet(), c.sheet_after) << c.path;
        out.clear();
        const QString repair_path = QString(c.path) == "text/more" ? QString("text") : QString(c.path);
        l->set_property(repair_path, c.repair);
        EXPECT_EQ(out.lines(), QStringList()) << c.path;
        EXPECT_EQ(l->styleSheet(), full) << c.path;
        delete l;
    }
}

TEST_F(CaptionViewTest, FailedWritesKeepTheValueAndCreatedTables) {
    CaptionView* l = label();
    CaptureOutput out;
    l->set_property("width", s("wide"));
    EXPECT_EQ(l->get_property("width"), s("wide"));
    EXPECT_EQ(l->size(), QSize(100, 40));
    l->set_property("new/text/x", n(1));  // fine: all levels are new
    l->set_property("new/text/x/y", n(1));  // "x" holds a number
    EXPECT_EQ(out.lines().size(), 2);
    EXPECT_EQ(l->get_property("new/text/x"), n(1));
}

TEST_F(CaptionViewTest, DirectImageCallsWithoutImageTableRaiseKeyError) {
    CaptionView* l = label();
    l->properties.remove("image");
    const QString before = l->styleSheet();
    EXPECT_THROW(l->set_image(s("a.png")), KeyError);
    EXPECT_THROW(l->set_image_visibility(true), KeyError);
    EXPECT_EQ(l->styleSheet(), before);
}

TEST_F(CaptionViewTest, AlignmentNames) {
    const struct {
        QVariant name;
        Qt::Alignment flags;
    } cases[] = {
        {s("TopLeft"), Qt::AlignTop | Qt::AlignLeft},
        {s("TopCenter"), Qt::AlignTop | Qt::AlignHCenter},
        {s("TopRight"), Qt::AlignTop | Qt::AlignRight},
        {s("MiddleLeft"), Qt::AlignVCenter | Qt::AlignLeft},
        {s("MiddleCenter"), Qt::AlignVCenter | Qt::AlignHCenter},
        {s("MiddleRight"), Qt::AlignVCenter | Qt::AlignRight},
        {s("BottomLeft"), Qt::AlignBottom | Qt::AlignLeft},
        {s("BottomCenter"), Qt::AlignBottom | Qt::AlignHCenter},
        {s("BottomRight"), Qt::AlignBottom | Qt::AlignRight},
        {s("middlecenter"), Qt::AlignTop | Qt::AlignLeft},
        {s("Centre"), Qt::AlignTop | Qt::AlignLeft},
        {QVariant(), Qt::AlignTop | Qt::AlignLeft},
        {n(4), Qt::AlignTop | Qt::AlignLeft},
    };
    for (const auto& c : cases) EXPECT_EQ(CaptionView::get_alignment(c.name), c.flags) << text_form(c.name).toStdString();
}

TEST(RgbaToHex, Conversions) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"rgba(255, 128, 0, 1)", "#ff8000"}, {"rgba(255, 128, 0, 0.5)", "#7f4000"},
        {"#12ab56", "#12ab56"},              {"#not hex", "#not hex"},
        {"rgba(300, 0, 0, 1)", "#12c0000"},  {"rgba(-5, 0, 0, 1)", "#-50000"},
        {"rgba( 1 ,2, 3 , 1 )", "#010203"},
    };
    for (const auto& c : cases) EXPECT_EQ(widgets::rgba_to_hex(c.in).toStdString(), c.out) << c.in;
    EXPECT_THROW(widgets::rgba_to_hex("rgba(1, 2, 3)"), std::invalid_argument);
    EXPECT_THROW(widgets::rgba_to_hex("rgba(1, 2, x, 1)"), std::invalid_argument);
    EXPECT_THROW(widgets::rgba_to_hex("rgba(1, 2, 3, nan)"), std::invalid_argument);
}

// --- corner mask ------------------------------------------------------------------------

TEST_F(CaptionViewTest, MaskFollowsTheRadiusSwitchAndCorners) {
    CaptionView* l = bordered_label(false);
    EXPECT_TRUE(l->mask().isEmpty());
    l->set_property("border/radius/enabled", true);  // curves at once, no resize needed
    const QRegion curved = l->mask();
    EXPECT_FALSE(curved.contains(QPoint(0, 0)));
    EXPECT_TRUE(curved.contains(QPoint(50, 20)));
    EXPECT_FALSE(curved.contains(QPoint(1, 1)));

    // Radius 0 everywhere with the switch on: a mask equal to the whole label.
    for (const char* k : {"topLeft", "topRight", "bottomLeft", "bottomRight"})
        l->set_property(QString("border/radius/") + k, n(0));
    EXPECT_EQ(l->mask(), QRegion(0, 0, 100, 40));

    l->set_property("border/radius/enabled", false);
    EXPECT_TRUE(l->mask().isEmpty());
}

TEST_F(CaptionViewTest, MaskDependsOnRadiiAloneAndClampsToHalfTheShorterSide) {
    auto with_radius = [&](const QVariant& r, bool border_on = true) {
        auto* l = new CaptionView(window.get(), s("m"), s("#fff"), s("#000"), 0, 0, 100, 40, s(""), "Arial",
                                  s("TopLeft"), n(12), false, false, false, n(1), s("#808080"), border_on, r, r, r,
                                  r, true);
        return l->mask();
    };
    const QRegion r10 = with_radius(n(10));
    const QRegion r20 = with_radius(n(20));
    EXPECT_TRUE(r10.contains(QPoint(2, 5)));   // the curve of 10 has come close to the edge there
    EXPECT_FALSE(r20.contains(QPoint(2, 5)));  // the curve of 20 has not
    EXPECT_EQ(with_radius(n(50)), r20);         // cut to half of 40
    EXPECT_EQ(with_radius(QVariant(20.0)), r20);
    EXPECT_EQ(with_radius(s(" 10 ")), r10);     // a text that spells a number
    EXPECT_EQ(with_radius(n(-5)), QRegion(0, 0, 100, 40));
    EXPECT_EQ(with_radius(n(10), false), r10);  // border off: the sheet has no radius, the mask does
}

// Outlines of shapes met before are reused: each mask is still the outline of the label's own
// size and radii, however many shapes came between.
TEST_F(CaptionViewTest, MaskIsTheOutlineOfTheLabelsOwnShapeAfterManyShapes) {
    CaptionView* a = bordered_label();
    CaptionView* b = bordered_label();
    window->show();  // resize events reach shown widgets only
    for (int round = 0; round < 2; ++round) {
        for (int r = 0; r <= 40; ++r) {  // more shapes than are kept, then the same ones again
            SCOPED_TRACE(r);
            a->set_property("border/radius/topLeft", n(r));
            b->resize(100 - r, 40);
            EXPECT_EQ(a->mask(), widgets::rounded_outline(100, 40, std::min(r, 20), 12, 4, 4));
            EXPECT_EQ(b->mask(), widgets::rounded_outline(100 - r, 40, 12, 12, 4, 4));
        }
    }
}

TEST_F(CaptionViewTest, MaskKeepsTheLastShapeForEmptySizesAndBadRadii) {
    CaptionView* l = bordered_label();
    window->show();  // resize events reach shown widgets only
    const QRegion before = l->mask();
    CaptureOutput out;
    l->set_property("border/radius/topLeft", s("abc"));
    EXPECT_EQ(l->mask(), before);
    l->set_property("border/radius/topLeft", n(12));
    l->resize(0, 40);
    EXPECT_EQ(l->mask(), before);
    l->resize(60, 60);
    EXPECT_TRUE(l->mask().contains(QPoint(59, 30)));
    EXPECT_FALSE(l->mask().contains(QPoint(99, 20)));
    // A radius that cannot be read during a resize is reported; the resize completes.
    out.clear();
    PropertyTree::from_variant(l->get_property("border/radius")).insert("topLeft", s("abc"));
    l->resize(80, 30);
    EXPECT_EQ(l->size(), QSize(80, 30));
    ASSERT_EQ(out.lines().size(), 1);
    EXPECT_TRUE(out.lines()[0].startsWith("Something went wrong:  "));
}

// --- click ------------------------------------------------------------------------------

TEST_F(CaptionViewTest, ALeftClickInsideEmitsClickedOnce) {
    CaptionView* l = bordered_label();
    show_active();
    QSignalSpy clicks(l, &CaptionView::clicked);
    QTest::mouseClick(l, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(clicks.size(), 1);
    EXPECT_TRUE(l->hasFocus());

    QTest::mouseClick(l, Qt::RightButton, {}, QPoint(50, 20));
    QTest::mouseClick(l, Qt::MiddleButton, {}, QPoint(50, 20));
    EXPECT_EQ(clicks.size(), 1);

    // Pressed inside, released outside: nothing.
    QTest::mousePress(l, Qt::LeftButton, {}, QPoint(50, 20));
    QTest::mouseRelease(l, Qt::LeftButton, {}, QPoint(150, 20));
    EXPECT_EQ(clicks.size(), 1);

    // Released in a cut-off corner: inside the rectangle, so it counts.
    ASSERT_FALSE(l->mask().contains(QPoint(1, 1)));
    QTest::mousePress(l, Qt::LeftButton, {}, QPoint(50, 20));
    QTest::mouseRelease(l, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks.size(), 2);

    l->set_property("readOnly", true);
    QTest::mouseClick(l, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(clicks.size(), 3);
}

TEST_F(CaptionViewTest, AReleaseWithoutFocusIsNoClick) {
    CaptionView* l = label();
    auto* other = new QWidget(window.get());
    other->setFocusPolicy(Qt::StrongFocus);
    show_active();
    other->setFocus();
    QSignalSpy clicks(l, &CaptionView::clicked);
    QTest::mouseRelease(l, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(clicks.size(), 0);
}

// On a shown label the sheet states make Qt send resize events of their own; the restyle
// computes the mask once, so a bad radius is reported once.
TEST_F(CaptionViewTest, AShownLabelReportsABadRadiusOnce) {
    CaptionView* l = bordered_label();
    window->show();
    QApplication::processEvents();
    CaptureOutput out;
    l->set_property("border/radius/topLeft", s("abc"));
    EXPECT_EQ(out.lines().size(), 1) << out.text().toStdString();
}
