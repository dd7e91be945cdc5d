#include "support/test_support.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/Button.h"
#include "widget_fixture.h"

using namespace tavix;
using namespace tavix::test;
using tavix::widgets::Button;

using ButtonTest = WidgetTest;

TEST_F(ButtonTest, DefaultsReachThePushButton) {
    auto* b = new Button(window.get());
    CaptureOutput out;
    b->print_properties();
    EXPECT_EQ(out.lines(), (QStringList{
                               "Button Properties:",
                               "id: None",
                               "width: 120",
                               "height: 60",
                               "backColor: rgba(42, 245, 152, 1)",
                               "posX: 0",
                               "posY: 0",
                               "border:",
                               "    radius: {'bottomLeft': 12, 'bottomRight': 12, 'topLeft': 12, 'topRight': 12, "
                               "'enabled': True}",
                               "    borderEnabled: True",
                               "    borderSize: 1",
                               "    borderColor: #808080",
                               "image:",
                               "    enabled: False",
                               "    imageName: None",
                               "    imageAlign: MiddleCenter",
                               "    width: 120",
                               "    height: 60",
                               "textFont:",
                               "    bold: False",
                               "    italic: False",
                               "    underline: False",
                               "    fontSize: 19",
                               "    fontFamily: Arial",
                               "    textAlign: MiddleCenter",
                               "text: Button",
                               "foreColor: rgba(0, 0, 0, 1)",
                               "zIndex: 0",
                               "readOnly: False",
                           }));
    EXPECT_EQ(b->type, "Button");
    EXPECT_TRUE(is_none(b->id));
    EXPECT_TRUE(is_none(b->rowCol));
    EXPECT_TRUE(is_none(b->bgImagename));
    EXPECT_FALSE(b->image_enabled);
    EXPECT_EQ(b->geometry(), QRect(0, 0, 120, 60));
    EXPECT_EQ(b->text(), "Button");
    EXPECT_EQ(b->styleSheet(), "background-color: rgba(42, 245, 152, 1);color: rgba(0, 0, 0, 1);font-size: 19px;"
                               "border: 1px solid #808080;border-top-left-radius: 12px;border-top-right-radius: "
                               "12px;border-bottom-left-radius: 12px;border-bottom-right-radius: 12px;"
                               "text-align: center;");
}

TEST_F(ButtonTest, OptionsAreNamed) {
    auto* b = new Button(window.get(), {.text = "Go", .x = 5, .width = 80, .font_size = 12, .bold = true,
                                        .border_color = "red", .read_only = true, .text_align = "TopLeft"});
    EXPECT_EQ(b->geometry(), QRect(5, 0, 80, 60));
    EXPECT_EQ(b->text(), "Go");
    EXPECT_TRUE(b->font().bold());
    EXPECT_EQ(b->get_property("border/borderColor"), s("red"));
    EXPECT_EQ(b->border_color, "rgba(255, 0, 0, 1)");
    EXPECT_EQ(b->get_property("readOnly"), QVariant(true));
    EXPECT_TRUE(b->styleSheet().endsWith("text-align: left;"));
}

// Each row: border_radius given, then top left, top right, bottom left, bottom right and
// the corner switch that reach the push button.
TEST_F(ButtonTest, CornerRadii) {
    const struct {
        QVariantList given;
        QVariantList tl_tr_bl_br;
        bool enabled;
    } cases[] = {
        {{}, {n(12), n(12), n(12), n(12)}, true},
        {{n(0), n(0), n(0), n(0)}, {n(0), n(0), n(0), n(0)}, false},
        {{n(4), n(8), n(15), n(16)}, {n(4), n(8), n(15), n(16)}, true},
        {{n(0), n(0), n(0), n(0), n(9)}, {n(0), n(0), n(0), n(0)}, true},
        {{n(-5), n(0), n(0), n(0)}, {n(-5), n(0), n(0), n(0)}, false},
        {{QVariant(2.5), false, n(0), n(0)}, {QVariant(2.5), false, n(0), n(0)}, true},
    };
    for (const auto& c : cases) {
        Button b(window.get(), {.border_radius = c.given});
        const QString label = list_text(c.given);
        EXPECT_EQ(b.get_property("border/radius/topLeft"), c.tl_tr_bl_br[0]) << label.toStdString();
        EXPECT_EQ(b.get_property("border/radius/topRight"), c.tl_tr_bl_br[1]) << label.toStdString();
        EXPECT_EQ(b.get_property("border/radius/bottomLeft"), c.tl_tr_bl_br[2]) << label.toStdString();
        EXPECT_EQ(b.get_property("border/radius/bottomRight"), c.tl_tr_bl_br[3]) << label.toStdString();
        EXPECT_EQ(b.get_property("border/radius/enabled"), QVariant(c.enabled)) << label.toStdString();
    }
}

TEST_F(ButtonTest, BadCornerRadiiFailBeforeAnyButtonIsMade) {
    EXPECT_THROW(Button(window.get(), {.border_radius = {n(10), n(10)}}), std::out_of_range);
    EXPECT_THROW(Button(window.get(), {.border_radius = {s("a"), n(1), n(1), n(1)}}), TypeError);
    EXPECT_TRUE(window->children().isEmpty());
}

TEST_F(ButtonTest, IconSwitchAndZeroBorder) {
    CaptureOutput out;  // the icon file does not exist; its failure is printed
    Button named(window.get(), {.image = "x.png"});
    EXPECT_TRUE(named.image_enabled);
    EXPECT_EQ(out.lines().size(), 1);
    Button empty(window.get(), {.border_size = 0, .image = ""});
    EXPECT_FALSE(empty.image_enabled);
    EXPECT_TRUE(empty.styleSheet().contains("font-size: 19px;border: none;border-top-left-radius: 12px;"));
}

TEST_F(ButtonTest, ConstructorColourFailuresPassOn) {
    EXPECT_THROW(Button(window.get(), {.background = "nope"}), std::invalid_argument);
}
