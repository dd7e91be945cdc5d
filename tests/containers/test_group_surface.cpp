/*
 * Checks FramedCluster, whose properties form a tree: a key such as "border/radius/topLeft" walks
 * through nested tables. Made builds a group from a Border, the constructor turns those values
 * into the tree and the first style sheet, and later writes below "border" store first and then
 * rebuild the sheet from the tree. Because of that order, a write that throws during the restyle
 * has still changed the tree, and later steps in a test build on that state. Spies and RaiseWatch
 * cover the writes that must only store.
 */
#include "containers_fixture.h"
#include "tavix/shared/errors.h"
#include "tavix/widgets/FramedCluster.h"

#include <QSignalSpy>
#include <memory>
#include <stdexcept>

using namespace tavix;
using namespace tavix::test;
using tavix::widgets::FramedCluster;

namespace {
const QVariant none;

// The defaults draw nothing. Cases name just the fields they change, and designated initializers
// must follow the declaration order here: size, color, enabled, the corners bl, br, tl, tr, then
// radius_enabled.
struct Border {
    QVariant size = qint64(0);
    QVariant color = QStringLiteral("#000000");
    QVariant enabled = false;
    QVariant bl = qint64(0), br = qint64(0), tl = qint64(0), tr = qint64(0);
    QVariant radius_enabled = false;
};

// A group with its parent window. The window must be declared before the group, since members are
// initialised in that order and the group takes its address. The window owns the group as its
// child and deletes it, so the raw pointer needs no delete.
struct Made {
    ParentWindow window;
    FramedCluster* group;
    explicit Made(const Border& b = {}, const QVariant& z = qint64(0), bool shown = false)
        : window(shown),
          group(new FramedCluster(&window, QStringLiteral("g1"), QStringLiteral("#f0f0f0"), qint64(200), qint64(100),
                                  QStringLiteral("Group"), qint64(30), qint64(40), QStringLiteral("t"), z, b.size,
                                  b.color, b.enabled, b.bl, b.br, b.tl, b.tr, b.radius_enabled)) {}
};
} // namespace

TEST(FramedCluster, ConstructionBuildsTreeGeometryAndSheet) {
    Made m;
    FramedCluster& g = *m.group;
    EXPECT_EQ(g.properties.keys(), (QStringList{"id", "width", "height", "backColor", "posX", "posY", "text",
                                                "zIndex", "border"}));
    // A nested table comes back as a QVariant; tree() turns it into a PropertyTree so that its
    // keys can be listed, again in a fixed order.
    EXPECT_EQ(tree(g.get_property("border")).keys(), (QStringList{"borderEnabled", "borderSize", "borderColor", "radius"}));
    EXPECT_EQ(tree(g.get_property("border/radius")).keys(),
              (QStringList{"bottomLeft", "bottomRight", "topLeft", "topRight", "enabled"}));
    EXPECT_EQ(g.geometry(), QRect(30, 40, 200, 100));
    // The background colour is kept but never drawn.
    EXPECT_EQ(g.styleSheet(), "background: transparent;border: none;");
    EXPECT_EQ(g.get_property("backColor"), QVariant("#f0f0f0"));
    EXPECT_TRUE(g.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(g.type, "Group");
}

TEST(FramedCluster, StyleSheetForEveryBorderAndCornerCase) {
    // The tail for top corners of 8 with the bottom ones left at 0. Once radii are on, all four
    // corners are written, zeros included.
    const QString top8 = "border-top-left-radius: 8px;border-top-right-radius: 8px;"
                         "border-bottom-left-radius: 0px;border-bottom-right-radius: 0px;";
    struct Case {
        const char* name;
        Border border;
        QString tail;  // after "background: transparent;"
    };
    // Corner rules appear only together with a drawn border: size 2 with radii on gives both,
    // while the same radii with the border off, or with size 0 or -1, give just "border: none;".
    // The "corner order" case uses four different numbers because the constructor takes the bottom
    // corners first and the sheet writes the top ones first; 30, 40, 10, 20 must come out as 10,
    // 20, 30, 40.
    const Case cases[] = {
        {"defaults", {}, "border: none;"},
        {"border on, size 2", {.size = qint64(2), .enabled = true}, "border: 2px solid #000000;"},
        {"colour unchanged", {.size = qint64(1), .color = "rgba(1, 2, 3, 0.5)", .enabled = true},
         "border: 1px solid rgba(1, 2, 3, 0.5);"},
        {"radii on", {.size = qint64(2), .enabled = true, .tl = qint64(8), .tr = qint64(8), .radius_enabled = true},
         "border: 2px solid #000000;" + top8},
        {"corner order", {.size = qint64(1), .enabled = true, .bl = 30, .br = 40, .tl = 10, .tr = 20,
                          .radius_enabled = true},
         "border: 1px solid #000000;border-top-left-radius: 10px;border-top-right-radius: 20px;"
         "border-bottom-left-radius: 30px;border-bottom-right-radius: 40px;"},
        {"radii on, border off", {.size = qint64(2), .tl = qint64(8), .tr = qint64(8), .radius_enabled = true},
         "border: none;"},
        {"radii on, size 0", {.enabled = true, .tl = qint64(8), .radius_enabled = true}, "border: none;"},
        {"radii on, size -1", {.size = qint64(-1), .enabled = true, .tl = qint64(8), .radius_enabled = true},
         "border: none;"},
        {"size no value", {.size = none, .enabled = true}, "border: none;"},
        {"size empty text", {.size = "", .enabled = true}, "border: none;"},
        {"radii off", {.size = qint64(2), .enabled = true, .tl = qint64(8)}, "border: 2px solid #000000;"},
    };
    for (const Case& c : cases) {
        Made m(c.border);
        EXPECT_EQ(m.group->styleSheet(), "background: transparent;" + c.tail) << c.name;
    }
    // A size that is set but no number cannot be drawn.
    ParentWindow w;
    // Only empty text or no value counts as no border, as in the cases above. Other text that is
    // not a number makes the constructor throw when the border is on.
    EXPECT_THROW(FramedCluster(&w, none, none, 10, 10, "Group", 0, 0, "", 0, "thick", "#000", true),
                 std::invalid_argument);
}

TEST(FramedCluster, PathWritesRestyleOnlyBelowBorder) {
    // Starts with size 2 but the border off, so that switching the flag on is enough to bring out
    // the stored size.
    Made m({.size = qint64(2)});
    FramedCluster& g = *m.group;
    g.set_property("border/borderEnabled", true);
    EXPECT_EQ(g.styleSheet(), "background: transparent;border: 2px solid #000000;");
    g.set_property("border/radius/enabled", true);
    // The bottom right corner is the last rule in the sheet, so finding it at the end shows that
    // the corner rules were added.
    EXPECT_TRUE(g.styleSheet().endsWith("border-bottom-right-radius: 0px;"));

    // A whole table at border is only stored; the next restyle uses it.
    const QString before = g.styleSheet();
    // The key has no "/", so the sheet keeps its 2px border for now. The radius table holds
    // nothing but enabled = false; the later restyle succeeds without corner sizes because they
    // are not needed while radii are off.
    g.set_property("border", PropertyTree{{"borderEnabled", true}, {"borderSize", qint64(5)}, {"borderColor", "red"},
                                          {"radius", PropertyTree{{"enabled", false}}.toVariant()}}
                                 .toVariant());
    EXPECT_EQ(g.styleSheet(), before);
    // Any path with a "/" that begins with "border" restyles, and creates its tables.
    g.set_property("borderline/x", qint64(1));
    // The path written has nothing to do with the border table, but the restyle it sets off picks
    // up the 5px red border stored earlier.
    EXPECT_EQ(g.styleSheet(), "background: transparent;border: 5px solid red;");
    EXPECT_EQ(g.get_property("borderline/x"), QVariant(qint64(1)));

    // backColor, zIndex and text are only stored; id is never written.
    QSignalSpy sheets(&g, &FramedCluster::updateStyleSheetSignal);
    RaiseWatch watch;
    g.set_property("backColor", "#123456");
    g.set_property("zIndex", qint64(5));
    g.set_property("text", "x");
    g.set_property("id", "other");
    // The spy was made after the restyles above, so the count covers just these four writes.
    EXPECT_EQ(sheets.count(), 0);
    EXPECT_FALSE(watch.raised(&g));
    EXPECT_EQ(g.get_property("backColor"), QVariant("#123456"));
    EXPECT_EQ(g.get_property("id"), QVariant("g1"));

    // Neither "a" nor "a/b" exists yet; the write creates both tables on the way to the value "c".
    g.set_property("a/b/c", qint64(1));
    EXPECT_EQ(g.get_property("a/b/c"), QVariant(qint64(1)));
    EXPECT_EQ(tree(g.get_property("a/b")).keys(), QStringList{"c"});
}

TEST(FramedCluster, ReadsAndErrors) {
    // The border is off at first, which lets the text size further down be stored without an
    // error.
    Made m({.size = qint64(2), .tl = qint64(6)});
    FramedCluster& g = *m.group;
    EXPECT_EQ(g.get_property("border/radius/topLeft"), QVariant(qint64(6)));
    // A missing path is reported whole and in a sentence, unlike the bare quoted key that the
    // restyle reports further down.
    expect_error<KeyError>([&] { g.get_property("border/none"); },
                           "Property 'border/none' not found in properties.");
    // "width" holds a number and "text" a string, so a path cannot go below them. That is
    // invalid_argument, not a missing key, and the width survives the refused write.
    EXPECT_THROW(g.set_property("width/x", 1), std::invalid_argument);
    EXPECT_THROW(g.get_property("text/x"), std::invalid_argument);
    EXPECT_EQ(g.get_property("width"), QVariant(qint64(200)));

    // A size that is true but no number fails while the border is on; the write stays.
    g.set_property("border/borderSize", "thick");
    // The error comes with this write and not with the one that stored "thick": while the border
    // was off, the restyle did not need a number.
    EXPECT_THROW(g.set_property("border/borderEnabled", true), std::invalid_argument);
    EXPECT_EQ(g.get_property("border/borderEnabled"), QVariant(true));
    // A border table without a key the sheet reads: the restyle names the key.
    g.set_property("border", PropertyTree{{"borderEnabled", true}, {"borderSize", qint64(3)}}.toVariant());
    // The size 4 is valid; the restyle fails because the replaced table has no colour. It has no
    // radius table either, so the text also shows that the colour is looked up first.
    expect_error<KeyError>([&] { g.set_property("border/borderSize", qint64(4)); }, "'borderColor'");

    QSignalSpy sheets(&g, &FramedCluster::updateStyleSheetSignal);
    QSignalSpy geometry(&g, &FramedCluster::updateGeometrySignal);
    // Called directly, process_set_property neither stores nor signals for these names. For
    // "border" that also means no restyle, which would throw here because the table still lacks
    // its colour.
    for (const char* name : {"backColor", "zIndex", "border", "nothing"}) g.process_set_property(name, 9);
    EXPECT_EQ(g.get_property("backColor"), QVariant("#f0f0f0"));
    EXPECT_FALSE(g.properties.contains("nothing"));
    EXPECT_EQ(sheets.count() + geometry.count(), 0);
}

// A stacking number given at construction is never acted on, not even 5, whereas ArrangeBox raises
// itself for a number above 0.
TEST(FramedCluster, NeverRestacks) {
    RaiseWatch watch;
    for (const QVariant& z : {QVariant(qint64(5)), QVariant(qint64(-1)), QVariant(qint64(0))}) {
        watch.clear();
        // The window is shown so that a raise would be noticed. The watch exists before the group
        // because a raise would have to come from the constructor.
        Made m({}, z, true);
        EXPECT_FALSE(watch.raised(m.group));
    }
}
