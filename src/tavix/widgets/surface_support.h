#pragma once
// Rules that the container surfaces (PlainSurface, FramedCluster, ArrangeBox and the screen
// surface of PageSurface) share. Header-only, so that every surface stays a module of its own
// that loads no other.
#include "tavix/shared/PropertyTree.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/values.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <limits>
#include <stdexcept>

namespace tavix::widgets::surface {

// A coordinate or size as Qt's geometry setters take it. A value that is no whole number or
// does not fit an int is an std::invalid_argument.
inline int geometry_value(const QVariant& v) {
    qint64 n = 0;
    try {
        n = to_whole_number(v);
    } catch (const TypeError& e) {
        throw std::invalid_argument(e.what());
    }
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw std::invalid_argument("geometry value out of range: " + text_form(v).toStdString());
    return static_cast<int>(n);
}

// An unchanged coordinate of a geometry change comes from the table's current entry, so an
// earlier move or resize is kept. An entry that holds no usable number (its own write failed)
// gives way to where the widget really is.
inline int current_coordinate(const PropertyTree& table, const QString& key, int where_it_is) {
    try {
        return geometry_value(table.value(key));
    } catch (const std::invalid_argument&) {
        return where_it_is;
    }
}

// A change of "width", "height", "posX" or "posY": stored at the top level of the table, then
// applied through the widget's geometry or move signal. Returns false for any other name.
// The value stays stored when it cannot be applied.
template <class W>
bool apply_geometry(W* w, PropertyTree& table, const QString& name, const QVariant& value) {
    const bool size = name == u"width" || name == u"height";
    if (!size && name != u"posX" && name != u"posY") return false;
    table.insert(name, value);
    const int changed = geometry_value(value);
    const int x = name == u"posX" ? changed : current_coordinate(table, QStringLiteral("posX"), w->x());
    const int y = name == u"posY" ? changed : current_coordinate(table, QStringLiteral("posY"), w->y());
    if (!size) {
        Q_EMIT w->updateMoveSignal(x, y);
        return true;
    }
    const int width = name == u"width" ? changed : current_coordinate(table, QStringLiteral("width"), w->QWidget::width());
    const int height =
        name == u"height" ? changed : current_coordinate(table, QStringLiteral("height"), w->QWidget::height());
    Q_EMIT w->updateGeometrySignal(x, y, width, height);
    return true;
}

// The three update signals, each connected once to the widget's own Qt setter.
template <class W>
void connect_update_signals(W* w) {
    QObject::connect(w, &W::updateStyleSheetSignal, w, &QWidget::setStyleSheet);
    QObject::connect(w, &W::updateGeometrySignal, w, qOverload<int, int, int, int>(&QWidget::setGeometry));
    QObject::connect(w, &W::updateMoveSignal, w, qOverload<int, int>(&QWidget::move));
}

// Path write of the tree surfaces: "id" is never written; a path below "border" restyles,
// any other goes to process_set_property. A level that is no table is an invalid argument.
template <class W>
void set_tree_property(W* w, PropertyTree& tree, const QString& name, const QVariant& value) {
    if (name == u"id") return;
    try {
        tree.set_path(name, value);
    } catch (const TypeError& e) {
        throw std::invalid_argument(e.what());
    }
    if (name.contains(u'/') && name.startsWith(u"border"))
        w->update_style();
    else
        w->process_set_property(name, value);
}

inline QVariant get_tree_property(const PropertyTree& tree, const QString& name) {
    try {
        return tree.get_path(name);
    } catch (const TypeError& e) {
        throw std::invalid_argument(e.what());
    }
}

// Write of the flat-table surfaces: "id" is never written; any other key is stored, then
// applied.
template <class W>
void set_flat_property(W* w, PropertyTree& table, const QString& name, const QVariant& value) {
    if (name == u"id") return;
    table.insert(name, value);
    w->process_set_property(name, value);
}

inline QString border_rule(const QVariant& size, const QVariant& color) {
    return QStringLiteral("border: ") + text_form(size) + QStringLiteral("px solid ") + text_form(color) +
           QStringLiteral(";");
}

// The four corner rules, top corners first (the table keeps the bottom corners first).
inline QString radius_rules(const PropertyTree& radius) {
    return QStringLiteral("border-top-left-radius: ") + text_form(radius.at(QStringLiteral("topLeft"))) +
           QStringLiteral("px;border-top-right-radius: ") + text_form(radius.at(QStringLiteral("topRight"))) +
           QStringLiteral("px;border-bottom-left-radius: ") + text_form(radius.at(QStringLiteral("bottomLeft"))) +
           QStringLiteral("px;border-bottom-right-radius: ") + text_form(radius.at(QStringLiteral("bottomRight"))) +
           QStringLiteral("px;");
}

inline bool greater_than_zero(const QVariant& v) { return is_number(v) && v.toDouble() > 0; }

// The stacking hint applied once at construction: a number above 0 raises the widget.
inline void raise_for(QWidget* w, const QVariant& z_index) {
    if (greater_than_zero(z_index)) w->raise();
}

} // namespace tavix::widgets::surface
