#include "tavix/screen.h"

#include "tavix/shared/tsan_p.h"

#include "tavix/platform/gpio.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/hardware_component.h"
#include "tavix/shared/module.h"
#include "tavix/shared/print.h"
#include "tavix/shared/values.h"

#include <QCloseEvent>
#include <QShowEvent>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

namespace tavix {

namespace {

const QString DEFAULT_BACKGROUND = QStringLiteral("#f8f8f8");

int to_pixels(const QVariant& v) {
    const qint64 n = to_whole_number(v);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw std::invalid_argument("window size out of range: " + std::to_string(n));
    return static_cast<int>(n);
}

QString background_rule(const QVariant& background) {
    return QStringLiteral("background-color: ") + text_form(background) + u';';
}

// The window's public slots whose names do not begin with "_", by name in byte order. The
// overloads of a name are ordered by parameter count, most first, then most derived first.
using HandlerTable = std::map<QByteArray, std::vector<QMetaMethod>>;

HandlerTable handler_slots(const QMetaObject* mo) {
    HandlerTable out;
    for (int i = mo->methodCount() - 1; i >= QMainWindow::staticMetaObject.methodOffset(); --i) {
        const QMetaMethod m = mo->method(i);
        if (m.methodType() != QMetaMethod::Slot || m.access() != QMetaMethod::Public) continue;
        QByteArray name = m.name();
        if (name.isEmpty() || name.startsWith('_')) continue;
        out[name].push_back(m);
    }
    for (auto& [name, overloads] : out)
        std::stable_sort(overloads.begin(), overloads.end(), [](const QMetaMethod& a, const QMetaMethod& b) {
            return a.parameterCount() > b.parameterCount();
        });
    return out;
}

bool ends_with(const QByteArray& name, std::string_view suffix) {
    return name.size() > 0 && std::string_view(name.constData(), size_t(name.size())).ends_with(suffix);
}

QString prefix_of(const QByteArray& name, std::string_view suffix) {
    return QString::fromUtf8(name.constData(), name.size() - int(suffix.size()));
}

// Connects the first pair of (signal overload, handler overload) whose arguments fit.
// False when the member has no signal of that name.
bool connect_handler(QObject* member, const QByteArray& signal_name, Screen* window,
                     const QByteArray& handler_name, const std::vector<QMetaMethod>& handlers) {
    const QMetaObject* mo = member->metaObject();
    bool found = false;
    for (int i = 0; i < mo->methodCount(); ++i) {
        const QMetaMethod signal = mo->method(i);
        if (signal.methodType() != QMetaMethod::Signal || signal.name() != signal_name) continue;
        found = true;
        for (const QMetaMethod& handler : handlers) {
            if (!QMetaObject::checkConnectArgs(signal, handler)) continue;
            if (!QObject::connect(member, signal, window, handler))
                throw std::runtime_error("cannot connect " + signal.methodSignature().toStdString() +
                                         " to " + handler.methodSignature().toStdString());
            return true;
        }
    }
    if (found)
        throw TypeError("handler " + handler_name.toStdString() + " cannot take the arguments of signal " +
                        signal_name.toStdString() + " of '" + member->objectName().toStdString() + "'");
    return false;
}

int edge_constant(std::string_view name) {
    if (name == "FALLING") return gpio::FALLING;
    if (name == "BOTH") return gpio::BOTH;
    return gpio::RISING;
}

QVariant channel_payload(int channel) {
    // The table dies here, inside the QVariant only: after the emission this thread holds the
    // payload through a QVariant alone, whose last release Qt performs.
    return QVariant(QVariantMap{{QStringLiteral("channel"), qint64(channel)}});
}

// A callback holds its event key, the component's name (what the bridge bounds and names when
// it has to drop events) and, weakly, the window's life token: nothing that would reach the
// window itself. Once the window is gone it emits nothing.
EdgeCallback edge_callback(const QString& key, const QString& component, std::weak_ptr<const void> life) {
    return owned_edge_callback(std::move(life), [key, component](int channel) {
        get_bridge()->emit_from_thread(key, channel_payload(channel), component);
    });
}

ThresholdCallback threshold_callback(const QString& key, const QString& component, std::weak_ptr<const void> life) {
    return [key, component, life = std::move(life)] {
        if (!life.expired()) get_bridge()->emit_from_thread(key, QVariant(QVariantMap()), component);
    };
}

QString event_key(const Screen* window, const QByteArray& handler_name) {
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, window->_identity());
    return QString::fromLatin1(digits, int(res.ptr - digits)) + u'.' + QString::fromUtf8(handler_name);
}

quint64 next_serial() {
    static std::atomic<quint64> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

QVariant _tavix_num(const QVariant& v, const QVariant& default_) { return tavix_num(v, default_); }

// ---- construction, show, close, properties -------------------------------------------------

Screen::Screen(const QString& title, const QVariant& width, const QVariant& height,
               const QVariant& background)
    : QMainWindow(nullptr),
      _background(truth(background) ? background : QVariant(DEFAULT_BACKGROUND)),
      _serial(next_serial()),
      _life(std::make_shared<const char>()) {
    setWindowTitle(title);
    const int w = to_pixels(width);
    const int h = to_pixels(height);
    setGeometry(100, 100, w, h);
    if (truth(background)) setStyleSheet(background_rule(background));
}

Screen::Screen(const Options& options)
    : Screen(options.title, options.width, options.height, options.background) {}

Screen::~Screen() {
    // The callbacks bound to components go quiet, and the handlers are never dispatched again.
    _life.reset();
    auto& table = _event_handlers();
    for (auto it = table.begin(); it != table.end();) {
        if (it->window == this)
            it = table.erase(it);
        else
            ++it;
    }
}

void Screen::_construct() {
    // Once the last window's close has released the hardware, no handler runs until the loop ends.
    detail::hold_handlers_when_ending();
    setup();
    _auto_connect_widgets();
    _auto_bind_sensors();
    // Delivered to a plain QObject child rather than to the window itself: a queued event for a
    // QMainWindow goes through the widget event path (notify, layout, QWidget::event) first.
    auto* receiver = new QObject(this);
    connect(get_bridge(), &HardwareBridge::hardware_event, receiver,
            [this](const QString& event_name, const QVariant& payload) {
                tsan::acquire(get_bridge());
                _dispatch_hardware_event(event_name, payload);
            });
    show();
}

void Screen::setup() {}

void Screen::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    Q_EMIT onLoad();
}

void Screen::closeEvent(QCloseEvent* event) {
    // The close that ends the program begins its ending here, so the program's handlers stay
    // held from this clean-up on; another window's close only releases the hardware.
    if (app._close_ends_program(this))
        app._end();
    else
        detail::cleanup_registry_reporting();
    event->accept();
}

void Screen::set_property(const QString& prop, const QVariant& value) {
    if (prop == u"backColor") {
        _background = value;
        setStyleSheet(background_rule(value));
    } else if (prop == u"width") {
        const QRect g = geometry();
        setGeometry(g.x(), g.y(), to_pixels(value), g.height());
    } else if (prop == u"height") {
        const QRect g = geometry();
        setGeometry(g.x(), g.y(), g.width(), to_pixels(value));
    } else if (prop == u"title") {
        setWindowTitle(text_form(value));
    }
}

QVariant Screen::get_property(const QString& prop) const {
    if (prop == u"backColor") return _background;
    if (prop == u"width") return qint64(width());
    if (prop == u"height") return qint64(height());
    if (prop == u"title") return windowTitle();
    return QVariant();
}

QVariant Screen::_tavix_num(const QVariant& v, const QVariant& default_) { return tavix::_tavix_num(v, default_); }

// ---- binding -------------------------------------------------------------------------------

void Screen::_auto_connect_widgets() {
    for (const auto& [name, handlers] : handler_slots(metaObject())) {
        for (const auto& entry : WIDGET_EVENT_SUFFIXES) {
            if (!ends_with(name, entry.suffix)) continue;
            QObject* member = findChild<QObject*>(prefix_of(name, entry.suffix));
            if (!member) continue;
            const QByteArray signal(entry.signal.data(), int(entry.signal.size()));
            if (connect_handler(member, signal, this, name, handlers)) break;
        }
    }
}

void Screen::_auto_bind_sensors() {
    if (!gpio::available()) return;
    const HardwareRegistry& registry = get_registry();
    for (const auto& [name, handlers] : handler_slots(metaObject())) {
        for (const auto& entry : SENSOR_EVENT_SUFFIXES) {
            if (!ends_with(name, entry.suffix)) continue;
            const QString component_name = prefix_of(name, entry.suffix);
            QObject* component = _find_sensor(component_name);
            if (!component) continue;
            if (registry.is_bypassed(component_name)) break;
            const QString key = event_key(this, name);
            // A component that refuses its listener must not keep the window from starting.
            try {
                if (entry.edge == "threshold") {
                    if (auto* listener = dynamic_cast<ThresholdListener*>(component))
                        listener->set_threshold_callback(threshold_callback(key, component_name, _life));
                } else {
                    const int edge = edge_constant(entry.edge);
                    const int bounce = entry.bounce_ms.value_or(0) > 0 ? *entry.bounce_ms : 50;
                    if (auto* listener = dynamic_cast<EdgeListener*>(component))
                        listener->add_event_listener(edge, bounce, edge_callback(key, component_name, _life));
                }
            } catch (...) {
                print_line(QStringLiteral("Error while binding handler ") + QString::fromUtf8(name) +
                           QStringLiteral(": ") + QString::fromStdString(error_text(std::current_exception())));
            }
            // The overload that can take the payload, else the one with no parameter.
            const auto callable = std::find_if(handlers.begin(), handlers.end(),
                                               [](const QMetaMethod& m) { return m.parameterCount() <= 1; });
            _register_event_handler(key, callable != handlers.end() ? *callable : handlers.front());
            break;
        }
    }
}

QObject* Screen::_find_sensor(const QString& name) const {
    const QMetaObject* mo = metaObject();
    const int info = mo->indexOfClassInfo("module");
    const QString module_name = info >= 0 ? QString::fromUtf8(mo->classInfo(info).value()) : QStringLiteral("main");
    const Module& module = Module::named(module_name);
    // An entry that holds no value still hides the library's own table.
    if (module.contains(name)) return module.get(name);
    return Module::named(QStringLiteral("screen")).get(name);
}

void Screen::_register_event_handler(const QString& key, const QMetaMethod& method) {
    EventHandler handler;
    handler.window = this;
    handler.method_index = method.methodIndex();
    handler.parameter_count = method.parameterCount();
    handler.parameter_type = method.parameterCount() > 0 ? method.parameterType(0) : 0;
    _event_handlers().insert(key, handler);
}

QHash<QString, EventHandler>& Screen::_event_handlers() {
    static QHash<QString, EventHandler> table;
    return table;
}

// ---- dispatch ------------------------------------------------------------------------------

void Screen::_dispatch_hardware_event(const QString& event_name, const QVariant& payload) {
    const auto& table = _event_handlers();
    const auto it = table.constFind(event_name);
    if (it == table.constEnd()) return;
    // Copied out: the handler may change the table.
    Screen* const window = it->window.data();
    if (window != this) return;  // another window's key: that window runs it
    const QMetaObject* const meta = window->metaObject();  // outlives a handler that deletes its window
    const int index = it->method_index;
    const int count = it->parameter_count;
    const int type = it->parameter_type;
    try {
        void* args[2] = {nullptr, nullptr};
        QVariant converted;
        if (count > 1)
            throw TypeError("handler takes " + std::to_string(count) + " arguments but 1 was given");
        if (count == 1) {
            if (type == QMetaType::QVariant) {
                args[1] = const_cast<QVariant*>(&payload);
            } else if (payload.userType() == type) {
                args[1] = const_cast<void*>(payload.constData());
            } else {
                converted = payload;
                if (!converted.convert(type))
                    throw TypeError("handler cannot take a payload of kind " + kind_name(payload).toStdString());
                args[1] = converted.data();
            }
        }
        QMetaObject::metacall(window, QMetaObject::InvokeMetaMethod, index, args);
    } catch (...) {
        print_line(QStringLiteral("Error in handler ") + QString::fromUtf8(meta->method(index).name()) +
                   QStringLiteral(": ") + QString::fromStdString(error_text(std::current_exception())));
    }
}

} // namespace tavix
