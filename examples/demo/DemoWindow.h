#pragma once
// The demo's window, written the way the code generator writes one: widgets made in setup()
// and named with setObjectName, handlers named <member><suffix> as public slots, components
// found by name in the module table "main".
#include <tavix/screen.h>
#include <tavix/widgets/Button.h>
#include <tavix/widgets/CaptionView.h>
#include <tavix/widgets/Group.h>
#include <tavix/widgets/Panel.h>

#include <QVariantMap>

#include <functional>

namespace demo {

class DemoWindow : public tavix::Screen {
    Q_OBJECT
    Q_CLASSINFO("module", "main")
public:
    using tavix::Screen::Screen;

    void setup() override;

    // The window made by run(), from any thread; null before setup and once the application
    // quits.
    static DemoWindow* live();
    // Run once the window is shown (the demo's bench script hooks in here).
    static std::function<void(DemoWindow*)>& on_shown();

    // Label texts by object name, for the report printed at the end of a headless run.
    QStringList label_report() const;

Q_SIGNALS:
    // Emitted on the ticker's thread, received queued on the GUI thread.
    void uptimeTicked(int seconds);

public Q_SLOTS:
    // Widgets
    void reset_click();
    // Components (bound by name: key, hall, motion; thermo is registered as bypassed)
    void key_press(const QVariantMap& event);
    void key_release();
    void hall_change(const QVariantMap& event);
    void motion_rise(const QVariantMap& event);
    void thermo_change();
    // Not bound by name: the ranger and the ticker report through their own callbacks.
    void show_range(bool in_range, double distance_cm);
    void show_uptime(int seconds);

private:
    tavix::widgets::CaptionView* label(const char* name, const QString& text, int x, int y, int w, int h,
                                       QWidget* parent, int font_size = 16);
    void heading(const char* name, const QString& text, QWidget* parent);
    void set_state(tavix::widgets::CaptionView* l, const QString& text, const QString& colour);

    tavix::widgets::CaptionView* key_state = nullptr;
    tavix::widgets::CaptionView* presses = nullptr;
    tavix::widgets::CaptionView* magnet_state = nullptr;
    tavix::widgets::CaptionView* motion_state = nullptr;
    tavix::widgets::CaptionView* distance = nullptr;
    tavix::widgets::CaptionView* proximity = nullptr;
    tavix::widgets::CaptionView* uptime = nullptr;
    int press_count_ = 0;
};

} // namespace demo
