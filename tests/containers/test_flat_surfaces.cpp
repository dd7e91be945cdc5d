/*
 * Checks two widgets whose properties sit in one flat table: ArrangeBox, placed inside a parent,
 * and Screen, a window of its own. The tests build a widget, write through set_property and then
 * compare the table with the style sheet, geometry, title and public fields, because a write may
 * reach the table and leave the rest as it was. Signal spies and RaiseWatch prove that nothing
 * happened on screen, so they have to exist before the action they observe. Errors are compared by
 * kind, and for some missing keys by exact text as well.
 */
#include "containers_fixture.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/utils.h"
#include "tavix/widgets/ArrangeBox.h"
#include "tavix/widgets/PageSurface.h"

#include <QPointer>
#include <QSignalSpy>
#include <memory>
#include <stdexcept>

using namespace tavix;
using namespace tavix::test;
using tavix::widgets::ArrangeBox;

namespace {
// An invalid QVariant, passed where an argument is left without a value and compared with entries
// that hold none.
const QVariant none;
}

// --- layout surface ---------------------------------------------------------------------------

TEST(ArrangeBox, DefaultsWithNoHintColourOrZ) {
    // The window is shown so that a raise would send ZOrderChange; on a hidden one the negative
    // check at the end would prove nothing.
    ParentWindow w(true);
    RaiseWatch watch;
    ArrangeBox box(&w, none, none, 200, 100, 10, 20);
    EXPECT_EQ(box.layout_type, QVariant("place"));
    EXPECT_EQ(box.get_property("layoutType"), QVariant("place"));
    EXPECT_EQ(box.z_index, QVariant(qint64(0)));
    EXPECT_EQ(box.get_property("zIndex"), QVariant(qint64(0)));
    // List equality includes order, so the keys must appear in this sequence. There is no "id"
    // among them, unlike in the Screen table.
    EXPECT_EQ(box.properties.keys(),
              (QStringList{"width", "height", "backColor", "posX", "posY", "layoutType", "zIndex"}));
    // Without a colour only the background rule is left out; the border rule remains.
    EXPECT_EQ(box.styleSheet(), "border: none;");
    EXPECT_EQ(box.geometry(), QRect(10, 20, 200, 100));
    EXPECT_FALSE(watch.raised(&box));
}

TEST(ArrangeBox, HintAndStackingDefaults) {
    ParentWindow w(true);
    struct Case {
        QVariant given, stored;
    };
    // Empty text counts as no hint and becomes "place". "spiral" is stored like the other names,
    // so the hint is not checked against a list.
    for (const Case& c : {Case{"", "place"}, Case{"grid", "grid"}, Case{"pack", "pack"}, Case{"spiral", "spiral"}}) {
        ArrangeBox box(&w, c.given, none, 10, 10, 0, 0);
        EXPECT_EQ(box.get_property("layoutType"), c.stored);
    }
    RaiseWatch watch;
    struct ZCase {
        QVariant given, stored;
        bool raised;
    };
    // Only a number above 0 raises the box: 3 does, while -2 is stored unchanged and leaves the
    // order alone. No value is stored as 0.
    for (const ZCase& c : {ZCase{qint64(3), qint64(3), true}, ZCase{qint64(0), qint64(0), false},
                           ZCase{none, qint64(0), false}, ZCase{qint64(-2), qint64(-2), false}}) {
        // The box of each round can take the stack address of the previous one. Without the clear,
        // the raise recorded for 3 could be reported again for the box with 0.
        watch.clear();
        ArrangeBox box(&w, "grid", none, 10, 10, 0, 0, none, c.given);
        EXPECT_EQ(box.get_property("zIndex"), c.stored);
        EXPECT_EQ(watch.raised(&box), c.raised) << c.given.toString().toStdString();
    }
}

TEST(ArrangeBox, BackgroundAndTableOnlyKeys) {
    ParentWindow w(true);
    ArrangeBox box(&w, "grid", "#808080", 200, 100, 10, 20, "t", qint64(1));
    EXPECT_EQ(box.styleSheet(), "background-color: #808080;border: none;");
    // Empty text stays in the table as "", yet the sheet drops its background rule, the same sheet
    // as when no colour is given.
    box.set_property("backColor", "");
    EXPECT_EQ(box.get_property("backColor"), QVariant(""));
    EXPECT_EQ(box.styleSheet(), "border: none;");

    // The hint and the stacking number are table entries only.
    QSignalSpy geometry(&box, &ArrangeBox::updateGeometrySignal);
    // Made after the box, so it is the last child and lies on top. If writing zIndex 5 raised the
    // box, the box would become the last child instead.
    QWidget sibling(&w);
    RaiseWatch watch;
    box.set_property("layoutType", "pack");
    box.set_property("zIndex", qint64(5));
    // The public field keeps the value from construction while the table moves on to "pack"; code
    // that needs the current hint has to read the table.
    EXPECT_EQ(box.layout_type, QVariant("grid"));
    EXPECT_EQ(box.get_property("layoutType"), QVariant("pack"));
    EXPECT_FALSE(watch.raised(&box));
    EXPECT_EQ(w.children().last(), &sibling);
    EXPECT_EQ(geometry.count(), 0);
    EXPECT_EQ(box.geometry(), QRect(10, 20, 200, 100));
}

TEST(ArrangeBox, FlatTableKeysAndPlainKeyErrors) {
    ParentWindow w;
    ArrangeBox box(&w, none, none, 200, 100, 10, 20);
    // The write is dropped without an error. As the box has no "id" entry to begin with, the read
    // below still fails.
    box.set_property("id", "x");
    expect_error<KeyError>([&] { box.get_property("id"); }, "'id'");
    expect_error<KeyError>([&] { box.get_property("border/size"); }, "'border/size'");
    // Any other key is kept as it is, "/" included, and changes nothing on screen.
    QSignalSpy sheets(&box, &ArrangeBox::updateStyleSheetSignal);
    box.set_property("note", qint64(7));
    // The slash does not split the key. "a/b" is one entry and no table "a" is made, which is why
    // reading "a" fails below.
    box.set_property("a/b", qint64(8));
    EXPECT_EQ(box.get_property("note"), QVariant(qint64(7)));
    EXPECT_EQ(box.get_property("a/b"), QVariant(qint64(8)));
    expect_error<KeyError>([&] { box.get_property("a"); }, "'a'");
    EXPECT_EQ(sheets.count(), 0);
}

// --- screen surface ---------------------------------------------------------------------------

using PageScreen = tavix::widgets::Screen;

TEST(PageSurfaceScreen, ConstructionSetsWindowAndTable) {
    PageScreen s(nullptr, "main", "Title", 800, 480, "#808080");
    // The constructor takes a size but no position; the window starts at 100, 100.
    EXPECT_EQ(s.geometry(), QRect(100, 100, 800, 480));
    EXPECT_EQ(s.windowTitle(), "Title");
    EXPECT_EQ(s.styleSheet(), "background-color: #808080;");
    EXPECT_EQ(s.properties.keys(), (QStringList{"id", "width", "height", "backColor", "title"}));
    EXPECT_EQ(s.get_property("width"), QVariant(qint64(800)));
    // The table and the field hold the colour as converted by color_to_rgba, while the sheet keeps
    // the text as it was given.
    EXPECT_EQ(s.get_property("backColor"), QVariant(utils::color_to_rgba("#808080")));
    EXPECT_EQ(s.back_color, utils::color_to_rgba("#808080"));
    EXPECT_FALSE(s.isVisible());
    // The id is already 1 after construction alone, with the window still hidden. It is read here
    // through the class and below through the object.
    EXPECT_EQ(PageScreen::last_window_shown_id, 1);
    EXPECT_EQ(s.last_window_shown_id, 1);

    PageScreen plain(nullptr, qint64(2), "T", 320, 240, none);
    EXPECT_EQ(plain.styleSheet(), "");
    // A missing colour also goes through the helper, so the entry is the helper's result for no
    // value, although the sheet is empty.
    EXPECT_EQ(plain.get_property("backColor"), QVariant(utils::color_to_rgba(none)));
    EXPECT_EQ(plain.back_color, utils::color_to_rgba(none));
    // A colour the shared helper refuses ends the construction before the callback runs.
    int calls = 0;
    EXPECT_THROW(PageScreen(nullptr, none, "T", 10, 10, "no colour", [&] { ++calls; }), std::invalid_argument);
    EXPECT_EQ(calls, 0);
}

TEST(PageSurfaceScreen, LoadCallbackRunsOnceBeforeTheWindowIsSetUp) {
    int calls = 0;
    PageScreen* self = nullptr;
    QString title_then = "unset";
    std::unique_ptr<PageScreen> s;
    // The callback runs inside the constructor, before make_unique has returned, so s is still
    // null there. The screen has to be found among the top-level widgets by its id field, which is
    // set by then.
    s = std::make_unique<PageScreen>(nullptr, "loading", "Title", 640, 480, "#fff", [&] {
        ++calls;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* screen = qobject_cast<PageScreen*>(top);
            if (screen && screen->id == QVariant("loading")) self = screen;
        }
        if (!self) return;
        // The window is not set up yet: no title, and no table to read or write.
        title_then = self->windowTitle();
        EXPECT_THROW(self->get_property("title"), KeyError);
        // Before the table exists a read and a write fail differently: KeyError for the read,
        // logic_error for the write.
        EXPECT_THROW(self->set_property("title", "early"), std::logic_error);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(self, s.get());
    EXPECT_EQ(title_then, "");
    EXPECT_EQ(s->windowTitle(), "Title");
    EXPECT_EQ(s->get_property("title"), QVariant("Title"));
}

TEST(PageSurfaceScreen, WritesApplyToTheWindow) {
    PageScreen s(nullptr, "main", "Title", 800, 480, "#808080");
    // The write is ignored as in ArrangeBox, but here the entry exists and keeps its first value.
    s.set_property("id", "other");
    EXPECT_EQ(s.get_property("id"), QVariant("main"));
    s.set_property("title", "New");
    EXPECT_EQ(s.windowTitle(), "New");
    EXPECT_EQ(s.get_property("title"), QVariant("New"));
    EXPECT_EQ(s.title, "Title");

    s.set_property("width", 640);
    // Writing a size also moves the window: 100, 100, 800, 480 becomes 0, 0, 640, 480. The fields
    // title and width_ keep their constructor values throughout.
    EXPECT_EQ(s.geometry(), QRect(0, 0, 640, 480));
    s.set_property("height", 400);
    EXPECT_EQ(s.geometry(), QRect(0, 0, 640, 400));
    EXPECT_EQ(s.width_, 800);

    // No value is stored, but the sheet is not rebuilt, so the old grey stays. The next write
    // passes its colour text to the sheet unchanged.
    s.set_property("backColor", none);
    EXPECT_EQ(s.get_property("backColor"), none);
    EXPECT_EQ(s.styleSheet(), "background-color: #808080;");
    s.set_property("backColor", "rgba(1, 2, 3, 1)");
    EXPECT_EQ(s.styleSheet(), "background-color: rgba(1, 2, 3, 1);");

    // A size that is no whole number is kept in the table and reported; the window stays.
    EXPECT_THROW(s.set_property("width", "wide"), std::invalid_argument);
    EXPECT_EQ(s.get_property("width"), QVariant("wide"));
    EXPECT_EQ(s.geometry(), QRect(0, 0, 640, 400));
    s.set_property("height", 300);
    // The table still says "wide" for the width, yet the height write succeeds and keeps 640, so
    // it does not take the width from that entry.
    EXPECT_EQ(s.geometry(), QRect(0, 0, 640, 300));

    expect_error<KeyError>([&] { s.get_property("posX"); }, "'posX'");
    s.set_property("extra", qint64(1));
    EXPECT_EQ(s.get_property("extra"), QVariant(qint64(1)));
}

TEST(PageSurfaceScreen, ParentOwnsButDoesNotEmbedIt) {
    auto owner = std::make_unique<QWidget>();
    // QPointer turns null when the object is destroyed, so the last check can detect deletion by
    // the owner without touching a dangling pointer.
    QPointer<PageScreen> s = new PageScreen(owner.get(), none, "T", 300, 200, none);
    EXPECT_TRUE(s->isWindow());
    EXPECT_EQ(s->geometry(), QRect(100, 100, 300, 200));
    owner.reset();
    EXPECT_TRUE(s.isNull());
}
