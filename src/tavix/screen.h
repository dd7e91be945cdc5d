#pragma once
// The window base of every application: a top-level QMainWindow that binds the derived
// class's handler slots to widget signals and hardware components by name, and dispatches
// hardware events to them on the GUI thread.
//
// Handlers are public slots named <member><suffix>. Widget suffixes connect the member's
// Qt signal directly; sensor suffixes bind the component of that name in the window's module
// table (Q_CLASSINFO("module", ...), default "main"), falling back to Module::named("screen").
#include "tavix/app.h"

#include <QHash>
#include <QMainWindow>
#include <QMetaMethod>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <array>
#include <concepts>
#include <memory>
#include <optional>
#include <string_view>

namespace tavix {

struct WidgetEventSuffix {
    std::string_view suffix;
    std::string_view signal;  // name of the member's Qt signal
};

// Tried in this order.
inline constexpr std::array<WidgetEventSuffix, 4> WIDGET_EVENT_SUFFIXES{{
    {"_click", "clicked"},
    {"_toggle", "toggled"},
    {"_change", "valueChanged"},
    {"_text_change", "textChanged"},
}};

struct SensorEventSuffix {
    std::string_view suffix;
    std::string_view edge;           // a GPIO edge constant's name, or "threshold"
    std::optional<int> bounce_ms;    // none for "threshold"
};

// Tried in this order; "_change" is in both tables, so such a handler is offered to both binders.
inline constexpr std::array<SensorEventSuffix, 9> SENSOR_EVENT_SUFFIXES{{
    {"_knock", "RISING", 50},
    {"_rise", "RISING", 50},
    {"_fall", "FALLING", 50},
    {"_change", "BOTH", 50},
    {"_press", "FALLING", 200},
    {"_release", "RISING", 200},
    {"_detect", "RISING", 100},
    {"_trigger", "RISING", 100},
    {"_threshold", "threshold", std::nullopt},
}};

// Numeric coercion that generated code applies to widget texts (see tavix::tavix_num).
QVariant _tavix_num(const QVariant& v, const QVariant& default_ = QVariant(qint64(0)));

class Screen;

// A bound hardware handler: a slot of a window that is still alive.
struct EventHandler {
    QPointer<Screen> window;
    int method_index = -1;   // absolute index in the window's QMetaObject
    int parameter_count = 0;
    int parameter_type = 0;  // QMetaType id of the one parameter
};

class Screen : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        QString title = QStringLiteral("My App");
        QVariant width = 600;
        QVariant height = 450;
        QVariant background = QStringLiteral("#f8f8f8");
    };

    // Title, geometry (x = 100, y = 100) and background; width and height are whole-number
    // coerced (std::invalid_argument / tavix::TypeError). A derived window is made with
    // create<W>(), which then runs setup, binding, bridge connection and show.
    explicit Screen(const QString& title = QStringLiteral("My App"), const QVariant& width = 600,
                    const QVariant& height = 450,
                    const QVariant& background = QStringLiteral("#f8f8f8"));
    explicit Screen(const Options& options);
    ~Screen() override;

    // Constructs W, then runs setup(), _auto_connect_widgets(), _auto_bind_sensors(), connects
    // the bridge and shows the window, in that order. An error in any step ends construction
    // there: the window is destroyed and the error passes on.
    template <class W, class... Args>
        requires(std::derived_from<W, Screen> && std::constructible_from<W, Args...> &&
                 !detail::options_argument<W, Args...>)
    static std::unique_ptr<W> create(Args&&... args) {
        auto window = std::make_unique<W>(std::forward<Args>(args)...);
        static_cast<Screen*>(window.get())->_construct();
        return window;
    }
    template <class W>
        requires(std::derived_from<W, Screen> &&
                 std::constructible_from<W, const typename W::Options&>)
    static std::unique_ptr<W> create(const typename W::Options& options) {
        auto window = std::make_unique<W>(options);
        static_cast<Screen*>(window.get())->_construct();
        return window;
    }

    // Where the derived class makes its widgets; called once, by create().
    virtual void setup();

    // "backColor", "width", "height", "title"; other names are ignored.
    virtual void set_property(const QString& prop, const QVariant& value);
    // "backColor" gives the value last set; "width", "height", "title" are read from Qt;
    // other names give no value.
    virtual QVariant get_property(const QString& prop) const;

    static QVariant _tavix_num(const QVariant& v, const QVariant& default_ = QVariant(qint64(0)));

    // Handler binding, run by create().
    void _auto_connect_widgets();
    void _auto_bind_sensors();
    // The component of that name in the window's module table, else in Module::named("screen").
    QObject* _find_sensor(const QString& name) const;
    // Records method (a slot of this window) under key, replacing an earlier entry.
    void _register_event_handler(const QString& key, const QMetaMethod& method);

    // The one table of the process, shared by every window: event key -> handler. GUI thread only.
    static QHash<QString, EventHandler>& _event_handlers();

    // The window's identity number, the first part of its event keys ("<identity>.<handler>"):
    // a serial number never given to another window of the process, so a later window (even
    // one made at a freed address) never meets the keys of an earlier one.
    quint64 _identity() const { return _serial; }

public Q_SLOTS:
    // Runs the handler recorded under event_name with the payload (or with no argument),
    // when that handler is this window's: every window hears every event of the bridge, and
    // each runs only its own, so a handler runs once per event however many windows exist.
    void _dispatch_hardware_event(const QString& event_name, const QVariant& payload);

Q_SIGNALS:
    void onLoad();

protected:
    void showEvent(QShowEvent* event) override;
    // Releases the hardware (the registry's clean-up) and accepts the close. The close of the
    // program's last window begins the program's ending there (TavixApp::run).
    void closeEvent(QCloseEvent* event) override;

private:
    void _construct();

    QVariant _background;
    const quint64 _serial;
    // The callbacks given to components hold this weakly: they stop emitting once the window
    // is destroyed, and components drop them.
    std::shared_ptr<const void> _life;
};

} // namespace tavix
