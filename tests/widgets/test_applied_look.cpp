// What a shown widget ends with after its writes: the same sheet, font, mask and pixels as a
// twin to which every sheet and font its signals carry is applied the moment it is emitted.
// And a restyle that reuses what it built before still sees every change of the tree,
// including writes into a table that get_property handed out.
#include "tavix/widgets/Button.h"
#include "tavix/widgets/EntryField.h"
#include "tavix/widgets/OptionColumn.h"
#include "tavix/widgets/TickMark.h"
#include "tavix/widgets/Toggle.h"
#include "widget_fixture.h"

#include <QSignalSpy>
#include <functional>
#include <vector>

namespace tavix::test {
namespace {

using widgets::CaptionView;
using widgets::PressView;

// A twin that applies each emitted sheet and font at once, as a plain receiver would.
template <class W>
void apply_every_emission(W* w) {
    QObject::connect(w, &W::updateStyleSheetSignal, w, &QWidget::setStyleSheet);
    if constexpr (requires { &W::updateFontSignal; })
        QObject::connect(w, &W::updateFontSignal, w, &QWidget::setFont);
}

struct Write {
    const char* path;
    QVariant value;
};

// The writes each case makes in turn: look paths, plain paths and their mixes.
const std::vector<Write> writes = {
    {"text", s("one")},
    {"backColor", s("#3080ff")},
    {"text", s("two")},
    {"textFont/fontSize", n(20)},
    {"textFont/bold", true},
    {"border/borderSize", n(3)},
    {"border/radius/topLeft", n(15)},
    {"foreColor", s("rgba(200, 0, 0, 1)")},
    {"border/borderEnabled", false},
    {"textFont/fontSize", n(12)},
    {"border/borderEnabled", true},
    {"textFont/fontFamily", s("DejaVu Serif")},
    {"backColor", s("#ffffff")},
};

class AppliedLookTest : public WidgetTest {
protected:
    void SetUp() override {
        window->resize(400, 300);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Runs the writes on ours and on its twin; after each, the two must look alike.
    template <class W>
    void expect_same_look(W* ours, W* twin) {
        apply_every_emission(twin);
        ours->show();
        twin->show();
        QCoreApplication::processEvents();
        for (const Write& w : writes) {
            ours->set_property(QString::fromLatin1(w.path), w.value);
            twin->set_property(QString::fromLatin1(w.path), w.value);
            QCoreApplication::processEvents();
            SCOPED_TRACE(w.path);
            EXPECT_EQ(ours->styleSheet(), twin->styleSheet());
            EXPECT_EQ(ours->font(), twin->font());
            EXPECT_EQ(ours->mask(), twin->mask());
            EXPECT_EQ(ours->grab().toImage(), twin->grab().toImage());
        }
    }
};

TEST_F(AppliedLookTest, LabelEndsAsIfEverySheetAndFontWereApplied) {
    expect_same_look(bordered_label(), bordered_label());
}

TEST_F(AppliedLookTest, PushButtonEndsAsIfEverySheetAndFontWereApplied) {
    expect_same_look(press(), press());
}

TEST_F(AppliedLookTest, TextBoxAndCheckBoxEndAsIfEverySheetAndFontWereApplied) {
    auto field = [this] { return new widgets::EntryField(window.get(), {.text = "a", .border_radius = {4, 4, 4, 4}}); };
    expect_same_look(field(), field());
    auto box = [this] { return new widgets::TickMark(window.get(), {.text = "Lights", .y = 50, .checked = true}); };
    expect_same_look(box(), box());
}

// A receiver of the signals still sees every step of every restyle, in order.
TEST_F(AppliedLookTest, EveryRestyleStillEmitsEachStep) {
    CaptionView* l = bordered_label();
    l->show();
    QCoreApplication::processEvents();
    QSignalSpy sheets(l, &CaptionView::updateStyleSheetSignal);
    QSignalSpy fonts(l, &CaptionView::updateFontSignal);
    l->set_property("text", s("a"));
    l->set_property("text", s("a"));  // nothing changes, and still every step is emitted
    ASSERT_EQ(sheets.size(), 6);
    ASSERT_EQ(fonts.size(), 2);
    for (int i : {0, 3}) {
        EXPECT_EQ(sheets[i][0].toString(), "");
        EXPECT_EQ(sheets[i + 2][0].toString(), l->styleSheet());
        EXPECT_TRUE(l->styleSheet().startsWith(sheets[i + 1][0].toString()));
    }
}

// Values that Qt counts as equal but that the sheet writes differently, and writes into live
// tables, each followed by a write that does not touch the look.
TEST_F(AppliedLookTest, RestyleSeesEveryChangeOfTheTree) {
    struct Case {
        const char* what;
        std::function<void(CaptionView*)> change;
        const char* expected;  // in the sheet after the following text write
    };
    const std::vector<Case> cases = {
        {"true after 1, which Qt counts as equal",
         [](CaptionView* l) {
             l->set_property("backColor", n(1));
             l->set_property("backColor", true);
         },
         "background-color: True;"},
        {"minus zero after zero",
         [](CaptionView* l) {
             l->set_property("foreColor", 0.0);
             l->set_property("foreColor", -0.0);
         },
         ";color: -0.0;"},
        {"a whole size written as a fraction", [](CaptionView* l) { l->set_property("textFont/fontSize", 12.0); },
         "font-size: 12.0px;"},
        {"a zero corner written as minus zero", [](CaptionView* l) { l->set_property("border/radius/topLeft", -0.0); },
         "border-top-left-radius: -0.0px;"},
        {"a corner written into the table get_property gave",
         [](CaptionView* l) { l->get_property("border/radius").value<PropertyTree>().insert("topLeft", n(9)); },
         "border-top-left-radius: 9px;"},
        {"a size written into the font table get_property gave",
         [](CaptionView* l) { l->get_property("textFont").value<PropertyTree>().insert("fontSize", n(31)); },
         "font-size: 31px;"},
        {"the border table replaced by a new one",
         [](CaptionView* l) {
             PropertyTree border = l->get_property("border").value<PropertyTree>().deep_copy();
             border.insert("borderColor", s("#123456"));
             l->set_property("border", border.toVariant());
         },
         "solid #123456;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptionView* l = bordered_label();
        l->show();
        QCoreApplication::processEvents();
        l->set_property("text", s("before"));
        const QRegion mask = l->mask();
        c.change(l);
        l->set_property("text", s("after"));
        EXPECT_TRUE(l->styleSheet().contains(QString::fromLatin1(c.expected))) << qPrintable(l->styleSheet());
        if (QString(c.what).contains("corner")) {
            EXPECT_NE(l->mask(), mask);
        }
        if (QString(c.what).contains("font table")) {
            EXPECT_EQ(l->create_font().pointSize(), 31);
        }
        delete l;
    }
}

// The rows of one update_items go in together; what the list shows is what was written.
TEST_F(AppliedLookTest, ListRowsAreTheWrittenTexts) {
    auto* column = new widgets::OptionColumn(window.get(), {.items = {s("a"), s("b")}});
    column->show();
    QSignalSpy added(column, &widgets::ChoiceColumn::updateAddItemSignal);
    QStringList seen_rows;
    QObject::connect(column, &widgets::ChoiceColumn::updateAddItemSignal, column,
                     [&](const QString& text) { seen_rows << text; });
    column->update_items(QVariantList{s(" one "), n(5), s("two"), s("   "), s("three")});
    ASSERT_EQ(column->count(), 3);
    EXPECT_EQ(column->item(0)->text(), "one");
    EXPECT_EQ(column->item(2)->text(), "three");
    EXPECT_EQ(seen_rows, (QStringList{"one", "two", "three"}));
    EXPECT_EQ(added.size(), 3);
    column->update_items(QVariantList{s("x"), s("y")});  // texts that need no trimming
    EXPECT_EQ(column->count(), 2);
    EXPECT_EQ(column->get_property("text_items"), QVariant(QVariantList{s("x"), s("y")}));
    column->add_item("z");  // a single row goes in at once
    EXPECT_EQ(column->count(), 3);
    EXPECT_EQ(column->item(2)->text(), "z");
}

// The switch's knob and track end as the state they show, whichever way it was switched.
TEST_F(AppliedLookTest, ToggleEndsWithTheSheetsOfItsState) {
    auto* ours = new widgets::Toggle(window.get(), {});
    auto* twin = new widgets::Toggle(window.get(), {.y = 40});
    apply_every_emission(twin);
    QObject::connect(twin, &widgets::FlipSwitch::updateSliderStyleSheetSignal, twin->slider, &QWidget::setStyleSheet);
    ours->show();
    twin->show();
    QCoreApplication::processEvents();
    for (const QVariant& v : {QVariant(true), QVariant(false), QVariant(true), QVariant()}) {
        ours->set_property("checked", v);
        twin->set_property("checked", v);
        EXPECT_EQ(ours->styleSheet(), twin->styleSheet());
        EXPECT_EQ(ours->slider->styleSheet(), twin->slider->styleSheet());
        EXPECT_EQ(ours->slider->pos(), twin->slider->pos());
        EXPECT_EQ(ours->isChecked(), twin->isChecked());
    }
    QTest::mouseClick(ours, Qt::LeftButton);
    QTest::mouseClick(twin, Qt::LeftButton);
    EXPECT_EQ(ours->styleSheet(), twin->styleSheet());
    EXPECT_EQ(ours->slider->styleSheet(), twin->slider->styleSheet());
}

} // namespace
} // namespace tavix::test
