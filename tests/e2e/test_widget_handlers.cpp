// A generated-style window whose _click handlers reach the label's and the push button's
// clicked signals through the binder.
#include "support/test_support.h"

#include "tavix/screen.h"
#include "tavix/widgets/Button.h"
#include "tavix/widgets/CaptionView.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace tavix;

namespace {
class ClickWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    void setup() override {
        status = new widgets::CaptionView(this, "status", "#ffffff", "#000000", 10, 10, 200, 40, "ready",
                                          "Arial", "MiddleCenter", qint64(12), false, false, false);
        status->setObjectName("status");
        go = new widgets::Button(this, {.text = "Go", .x = 10, .y = 60});
        go->setObjectName("go");
    }
    widgets::CaptionView* status = nullptr;
    widgets::Button* go = nullptr;
    int go_clicks = 0;
    int status_clicks = 0;

public Q_SLOTS:
    void go_click() {
        ++go_clicks;
        status->set_property("text", QString("clicked %1").arg(go_clicks));
    }
    void status_click() { ++status_clicks; }
};
} // namespace

TEST(WidgetHandlers, ClickHandlersRunOnTheGuiThread) {
    auto w = Screen::create<ClickWindow>();
    // The label emits clicked only once it holds focus, which needs an active window.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QTest::mouseClick(w->go, Qt::LeftButton);
    QTest::mouseClick(w->go, Qt::LeftButton);
    EXPECT_EQ(w->go_clicks, 2);
    EXPECT_EQ(w->status->text(), QString("clicked 2"));
    QTest::mouseClick(w->status, Qt::LeftButton);
    EXPECT_EQ(w->status_clicks, 1);
}

#include "test_widget_handlers.moc"
