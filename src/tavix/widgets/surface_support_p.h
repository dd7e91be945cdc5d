#pragma once
// Rules that the container surfaces (PlainSurface, FramedCluster, ArrangeBox and the screen
// surface of PageSurface) share. Compiled once into the widget_support helper library, so
// that every surface stays a module of its own that loads no other.
#include "tavix/shared/PropertyTree.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/widget_rules_p.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <stdexcept>

namespace tavix::widgets::surface {

using widgets::append_border_rule;
using widgets::connect_update_signals;
using widgets::append_radius_rules;

// A coordinate or size as Qt's geometry setters take it. A value that is no whole number or
// does not fit an int is an std::invalid_argument.
int geometry_value(const QVariant& v);

// An unchanged coordinate of a geometry change comes from the table's current entry, so an
// earlier move or resize is kept. An entry that holds no usable number (its own write failed)
// gives way to where the widget really is.
int current_coordinate(const PropertyTree& table, const QString& key, int where_it_is);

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

QVariant get_tree_property(const PropertyTree& tree, const QString& name);

// Write of the flat-table surfaces: "id" is never written; any other key is stored, then
// applied.
template <class W>
void set_flat_property(W* w, PropertyTree& table, const QString& name, const QVariant& value) {
    if (name == u"id") return;
    table.insert(name, value);
    w->process_set_property(name, value);
}

bool greater_than_zero(const QVariant& v);

// The stacking hint applied once at construction: a number above 0 raises the widget.
void raise_for(QWidget* w, const QVariant& z_index);

} // namespace tavix::widgets::surface
