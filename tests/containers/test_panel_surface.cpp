/*
 * Checks how PlainSurface turns its property table into geometry, a style sheet and a place among
 * its siblings. Made puts a panel on its own parent window, and the tests then read back
 * properties, the sheet or emitted signals. A write by path stores the value first and may restyle
 * afterwards, so a failing restyle leaves the new value in place. The border values come from
 * border_table and none, ranging from complete tables to no table.
 */
#include "containers_fixture.h"
#include "tavix/shared/errors.h"
#include "tavix/widgets/PlainSurface.h"

#include <QSignalSpy>
#include <stdexcept>

using namespace tavix;
using namespace tavix::test;
using tavix::widgets::PlainSurface;

namespace {
// An invalid QVariant, standing for "no value" wherever a background, border, size or z value is
// left out.
const QVariant none;

// The corner arguments run top left, top right, bottom left, bottom right, while the table stores
// the bottom pair first. With the radii on, the defaults 12, 12, 0, 0 give the four rules held in
// radii12. The switches and the size are QVariant so that cases can pass text, a fraction or no
// value.
PropertyTree border_table(const QVariant& enabled, const QVariant& size, const QVariant& radius_enabled,
                          qint64 tl = 12, qint64 tr = 12, qint64 bl = 0, qint64 br = 0,
                          const QVariant& color = QStringLiteral("#000000")) {
    return PropertyTree{
        {"borderEnabled", enabled},
        {"borderSize", size},
        {"borderColor", color},
        {"radius", PropertyTree{{"bottomLeft", bl}, {"bottomRight", br}, {"topLeft", tl}, {"topRight", tr},
                                {"enabled", radius_enabled}}
                       .toVariant()},
    };
}

// window is declared before panel because members are initialised in that order and the panel
// takes the window's address. The raw pointer owns nothing: the window, as Qt parent, deletes the
// panel.
struct Made {
    ParentWindow window;
    PlainSurface* panel;
    explicit Made(const QVariant& back = QStringLiteral("#f0f0f0"), const QVariant& border = QVariant(),
                  const QVariant& z = qint64(0), bool shown = false)
        : window(shown),
          panel(new PlainSurface(&window, QStringLiteral("p1"), back, qint64(250), qint64(120), QStringLiteral("Panel"),
                                 qint64(10), qint64(20), QStringLiteral("caption"), z, border)) {}
};
} // namespace

TEST(PlainSurface, ConstructionBuildsTreeGeometryAndSheet) {
    Made m;
    PlainSurface& p = *m.panel;
    EXPECT_EQ(p.properties.keys(), (QStringList{"id", "width", "height", "backColor", "posX", "posY", "text",
                                                "zIndex", "border"}));
    EXPECT_EQ(p.get_property("id"), QVariant("p1"));
    EXPECT_EQ(p.get_property("text"), QVariant("caption"));
    EXPECT_EQ(tree(p.get_property("border")), PlainSurface::default_border());
    EXPECT_EQ(tree(p.get_property("border")).keys(), (QStringList{"borderEnabled", "borderSize", "borderColor", "radius"}));
    EXPECT_EQ(tree(p.get_property("border/radius")).keys(),
              (QStringList{"bottomLeft", "bottomRight", "topLeft", "topRight", "enabled"}));
    EXPECT_EQ(p.geometry(), QRect(10, 20, 250, 120));
    EXPECT_EQ(p.styleSheet(), "background-color: #f0f0f0;border: none;");
    EXPECT_EQ(p.type, "Panel");
    EXPECT_EQ(p.width_, QVariant(qint64(250)));
    EXPECT_EQ(p.parentWidget(), &m.window);
}

// Sheets are compared as whole strings, so rule order and spacing count. A border is drawn only
// when it is switched on and its size is a number above zero: 2 gives "2px solid" and 1.5 gives
// "1.5px solid", while 0, -1, the text "2" and no value give "border: none;". Corner rules depend
// on the radius switch alone, so they can follow "border: none;" too.
TEST(PlainSurface, StyleSheetForEveryBorderAndCornerCase) {
    const QString radii12 = "border-top-left-radius: 12px;border-top-right-radius: 12px;"
                            "border-bottom-left-radius: 0px;border-bottom-right-radius: 0px;";
    struct Case {
        const char* name;
        QVariant back;
        QVariant border;
        QString sheet;
    };
    // A background that is empty or has no value drops its rule entirely. The integer 1 in the
    // rgba case counts as switched on.
    const Case cases[] = {
        {"default border", "#f0f0f0", none, "background-color: #f0f0f0;border: none;"},
        {"empty background", "", none, "border: none;"},
        {"no background", none, none, "border: none;"},
        {"empty table gives the default", "#fff", PropertyTree().toVariant(), "background-color: #fff;border: none;"},
        {"not a table gives the default", "#fff", qint64(5), "background-color: #fff;border: none;"},
        {"border on, size 2", "#f0f0f0", border_table(true, qint64(2), false).toVariant(),
         "background-color: #f0f0f0;border: 2px solid #000000;"},
        {"border on, size 0", "#f0f0f0", border_table(true, qint64(0), false).toVariant(),
         "background-color: #f0f0f0;border: none;"},
        {"border on, size -1", "#f0f0f0", border_table(true, qint64(-1), false).toVariant(),
         "background-color: #f0f0f0;border: none;"},
        {"border on, size no value", "#f0f0f0", border_table(true, none, false).toVariant(),
         "background-color: #f0f0f0;border: none;"},
        {"border on, size is text", "#f0f0f0", border_table(true, "2", false).toVariant(),
         "background-color: #f0f0f0;border: none;"},
        {"border on, fractional size", "", border_table(true, 1.5, false).toVariant(), "border: 1.5px solid #000000;"},
        {"border off, size 2", "#f0f0f0", border_table(false, qint64(2), false).toVariant(),
         "background-color: #f0f0f0;border: none;"},
        {"rgba colours unchanged", "rgba(42, 245, 152, 1)",
         border_table(1, qint64(3), false, 0, 0, 0, 0, "rgba(0, 0, 0, 0.5)").toVariant(),
         "background-color: rgba(42, 245, 152, 1);border: 3px solid rgba(0, 0, 0, 0.5);"},
        {"radii on with border", "#f0f0f0", border_table(true, qint64(2), true).toVariant(),
         "background-color: #f0f0f0;border: 2px solid #000000;" + radii12},
        {"radii on without border", "#f0f0f0", border_table(false, qint64(2), true).toVariant(),
         "background-color: #f0f0f0;border: none;" + radii12},
        {"radii off", "#f0f0f0", border_table(true, qint64(2), false, 30, 40, 50, 60).toVariant(),
         "background-color: #f0f0f0;border: 2px solid #000000;"},
        {"corner order", "", border_table(false, none, true, 10, 20, 30, 40).toVariant(),
         "border: none;border-top-left-radius: 10px;border-top-right-radius: 20px;"
         "border-bottom-left-radius: 30px;border-bottom-right-radius: 40px;"},
    };
    for (const Case& c : cases) {
        Made m(c.back, c.border);
        EXPECT_EQ(m.panel->styleSheet(), c.sheet) << c.name;
    }
}

TEST(PlainSurface, GivenBorderTableIsKeptAsGiven) {
    PropertyTree border = border_table(true, qint64(2), false);
    border.insert("extra", qint64(1));
    Made m("#fff", border.toVariant());
    EXPECT_TRUE(tree(m.panel->get_property("border")).is_same(border));
    // A table that lacks a key the sheet reads fails the construction with that key.
    ParentWindow w;
    const PropertyTree partial{{"borderEnabled", true}, {"borderSize", qint64(2)}, {"borderColor", "#000"}};
    // Switch, size and colour are present, so only the missing radius table can stop the
    // construction.
    expect_error<KeyError>([&] { PlainSurface(&w, none, "#fff", 10, 10, "Panel", 0, 0, "", 0, partial.toVariant()); },
                           "'radius'");
    // A QWidget base already built is destroyed while the exception unwinds, which takes it off
    // the window's child list.
    EXPECT_TRUE(w.children().isEmpty());
    // Two panels never share a default table.
    Made a, b;
    a.panel->set_property("border/borderSize", qint64(9));
    EXPECT_EQ(b.panel->get_property("border/borderSize"), QVariant(qint64(0)));
}

TEST(PlainSurface, PathWritesRestyleOnlyBelowBorder) {
    Made m("#f0f0f0", border_table(true, qint64(2), false).toVariant());
    PlainSurface& p = *m.panel;
    p.set_property("border/borderSize", qint64(3));
    EXPECT_EQ(p.styleSheet(), "background-color: #f0f0f0;border: 3px solid #000000;");
    // Switching the radii on adds four corner rules; the last one ends in 0px because border_table
    // leaves the bottom corners at 0.
    p.set_property("border/radius/enabled", true);
    EXPECT_TRUE(p.styleSheet().endsWith("border-bottom-right-radius: 0px;"));

    // A whole table at border is stored; the next restyle uses it.
    const QString before = p.styleSheet();
    p.set_property("border", border_table(true, qint64(7), false, 0, 0, 0, 0, "#123456").toVariant());
    // A write to border itself doesn't restyle, so the 3px sheet stays until the backColor write
    // rebuilds it from the table, bringing in 7px and #123456 together.
    EXPECT_EQ(p.styleSheet(), before);
    p.set_property("backColor", "#abcdef");
    EXPECT_EQ(p.styleSheet(), "background-color: #abcdef;border: 7px solid #123456;");

    // zIndex and text only stored; id never written.
    QSignalSpy sheets(&p, &PlainSurface::updateStyleSheetSignal);
    p.set_property("zIndex", qint64(4));
    p.set_property("text", "new");
    p.set_property("id", "other");
    EXPECT_EQ(sheets.count(), 0);
    EXPECT_EQ(p.get_property("zIndex"), QVariant(qint64(4)));
    EXPECT_EQ(p.get_property("text"), QVariant("new"));
    EXPECT_EQ(p.get_property("id"), QVariant("p1"));
    EXPECT_EQ(p.id, QVariant("p1"));

    // New paths create their tables.
    p.set_property("a/b/c", qint64(1));
    EXPECT_EQ(p.get_property("a/b/c"), QVariant(qint64(1)));
    EXPECT_EQ(tree(p.get_property("a/b")).keys(), QStringList{"c"});
}

TEST(PlainSurface, ReadsAndErrors) {
    Made m;
    PlainSurface& p = *m.panel;
    EXPECT_EQ(p.get_property("border/radius/topLeft"), QVariant(qint64(0)));
    expect_error<KeyError>([&] { p.get_property("border/none"); },
                           "Property 'border/none' not found in properties.");
    // Through a value that is no table: an invalid argument, and nothing stored.
    EXPECT_THROW(p.set_property("backColor/x", 1), std::invalid_argument);
    // backColor holds text, so a further path step can't descend into it. Reads and writes both
    // refuse with this error, unlike the KeyError for a missing key.
    EXPECT_THROW(p.get_property("backColor/x"), std::invalid_argument);
    EXPECT_EQ(p.get_property("backColor"), QVariant("#f0f0f0"));

    // A border table without a key the sheet reads: the write stays, the restyle names the key.
    p.set_property("border", PropertyTree{{"borderEnabled", true}}.toVariant());
    // The table just stored has only borderEnabled. Storing it raised nothing because that write
    // doesn't restyle; this one does, and borderSize is the missing key it reports.
    expect_error<KeyError>([&] { p.set_property("border/borderEnabled", true); }, "'borderSize'");
    expect_error<KeyError>([&] { p.set_property("backColor", "#fff"); }, "'borderSize'");
    // The colour went in before the restyle threw, so catching the error doesn't mean the old
    // value is back.
    EXPECT_EQ(p.get_property("backColor"), QVariant("#fff"));

    // Unknown names in process_set_property: nothing stored, nothing emitted.
    QSignalSpy sheets(&p, &PlainSurface::updateStyleSheetSignal);
    QSignalSpy geometry(&p, &PlainSurface::updateGeometrySignal);
    QSignalSpy moves(&p, &PlainSurface::updateMoveSignal);
    // Called directly with these names, it leaves the table alone: the 9 isn't stored and zIndex
    // still reads 0.
    p.process_set_property("zIndex", 9);
    p.process_set_property("nothing", 9);
    EXPECT_FALSE(p.properties.contains("nothing"));
    EXPECT_EQ(p.get_property("zIndex"), QVariant(qint64(0)));
    EXPECT_EQ(sheets.count() + geometry.count() + moves.count(), 0);
}

// The watch is cleared before each panel is made, so a raise from the previous round can't answer
// for this one. A fraction such as 2.5 counts as positive; no value doesn't.
TEST(PlainSurface, RaisedOnceAtConstructionOnlyForPositiveZ) {
    RaiseWatch watch;
    for (const QVariant& z : {QVariant(qint64(1)), QVariant(2.5)}) {
        watch.clear();
        Made m("#fff", none, z, true);
        EXPECT_TRUE(watch.raised(m.panel)) << z.toString().toStdString();
    }
    for (const QVariant& z : {QVariant(qint64(0)), QVariant(qint64(-1)), none}) {
        watch.clear();
        Made m("#fff", none, z, true);
        EXPECT_FALSE(watch.raised(m.panel)) << z.toString().toStdString();
    }
    // A later zIndex write is only stored: a sibling made afterwards stays on top.
    Made m("#fff", none, qint64(0), true);
    // Made after the panel, the sibling is last in the window's child list, which Qt keeps in
    // stacking order. A raise would move the panel to the end, so finding the sibling still last
    // confirms that nothing was restacked.
    QWidget sibling(&m.window);
    watch.clear();
    m.panel->set_property("zIndex", qint64(10));
    EXPECT_FALSE(watch.raised(m.panel));
    EXPECT_EQ(m.window.children().last(), &sibling);
}
