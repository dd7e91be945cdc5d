#include "tavix/widgets/FramedCluster.h"

#include "tavix/shared/values.h"
#include "tavix/widgets/surface_support_p.h"

#include <QChildEvent>
#include <QEvent>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavix::widgets {

using namespace surface;

FramedCluster::FramedCluster(QWidget* parent, const QVariant& id, const QVariant& back_color, const QVariant& width,
                             const QVariant& height, const QString& type, const QVariant& pos_x,
                             const QVariant& pos_y, const QVariant& text, const QVariant& z_index,
                             const QVariant& border_size, const QVariant& border_color,
                             const QVariant& border_enabled, const QVariant& bl, const QVariant& br,
                             const QVariant& tl, const QVariant& tr, const QVariant& border_radius_enabled)
    : QFrame(parent), id(id), type(type), text(text), pos_x(pos_x), pos_y(pos_y), width_(width), height_(height),
      z_index(z_index) {
    connect_update_signals(this);
    const PropertyTree radius{
        {"bottomLeft", bl}, {"bottomRight", br}, {"topLeft", tl}, {"topRight", tr}, {"enabled", border_radius_enabled},
    };
    const PropertyTree border{
        {"borderEnabled", border_enabled},
        {"borderSize", border_size},
        {"borderColor", border_color},
        {"radius", radius.toVariant()},
    };
    properties = PropertyTree{
        {"id", id},         {"width", width}, {"height", height}, {"backColor", back_color}, {"posX", pos_x},
        {"posY", pos_y},    {"text", text},   {"zIndex", z_index}, {"border", border.toVariant()},
    };
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    Q_EMIT updateGeometrySignal(geometry_value(pos_x), geometry_value(pos_y), geometry_value(width),
                                geometry_value(height));
    update_style();
}

void FramedCluster::update_style() {
    const PropertyTree border = properties.table(QStringLiteral("border"));
    QString sheet = QStringLiteral("background: transparent;");
    int drawn = 0;
    const bool enabled = truth(border.at(QStringLiteral("borderEnabled")));
    const QVariant size = enabled ? border.at(QStringLiteral("borderSize")) : QVariant();
    if (enabled && truth(size) && !is_number(size))
        throw std::invalid_argument("borderSize must be a number, not '" + kind_name(size).toStdString() + "'");
    if (enabled && greater_than_zero(size)) {
        append_border_rule(sheet, size, border.at(QStringLiteral("borderColor")));
        const PropertyTree radius = border.table(QStringLiteral("radius"));
        if (truth(radius.at(QStringLiteral("enabled")))) append_radius_rules(sheet, radius);
        drawn = static_cast<int>(std::ceil(std::min(size.toDouble(), 1e6)));
    } else {
        sheet += QStringLiteral("border: none;");
    }
    Q_EMIT updateStyleSheetSignal(sheet);
    _drawn_border = drawn;
    _refresh_hit_area();
}

void FramedCluster::set_property(const QString& property_name, const QVariant& value) {
    set_tree_property(this, properties, property_name, value);
}

QVariant FramedCluster::get_property(const QString& property_name) const {
    return get_tree_property(properties, property_name);
}

void FramedCluster::process_set_property(const QString& property_name, const QVariant& value) {
    if (apply_geometry(this, properties, property_name, value)) return;
    if (property_name == u"text") properties.insert(property_name, value);
}

QRegion FramedCluster::_children_hit_area() const {
    QRegion area;
    for (QObject* o : children()) {
        if (!o->isWidgetType()) continue;
        auto* child = static_cast<QWidget*>(o);
        if (child->isWindow() || child->isHidden() || child->testAttribute(Qt::WA_TransparentForMouseEvents))
            continue;
        // A group on the group takes the mouse only where its own mask lets it.
        auto* group = qobject_cast<FramedCluster*>(child);
        if (group && !group->mask().isEmpty())
            area += group->mask().translated(child->pos());
        else
            area += child->geometry();
    }
    return area;
}

void FramedCluster::_refresh_hit_area() {
    QRegion area = _children_hit_area();
    const bool transparent = area.isEmpty();
    if (!transparent && _drawn_border > 0) {
        const int b = _drawn_border;
        area += QRegion(rect()) - QRegion(rect().adjusted(b, b, -b, -b));
    }
    if (transparent == testAttribute(Qt::WA_TransparentForMouseEvents) && area == mask()) return;
    setAttribute(Qt::WA_TransparentForMouseEvents, transparent);
    if (transparent)
        clearMask();
    else
        setMask(area);
    if (auto* outer = qobject_cast<FramedCluster*>(parentWidget())) outer->_refresh_hit_area();
}

bool FramedCluster::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved: {
        QObject* child = static_cast<QChildEvent*>(e)->child();
        if (child->isWidgetType()) {
            if (e->type() == QEvent::ChildAdded)
                child->installEventFilter(this);
            else
                child->removeEventFilter(this);
            _refresh_hit_area();
        }
        break;
    }
    case QEvent::ChildPolished:
    case QEvent::Resize:
    case QEvent::Show:
        _refresh_hit_area();
        break;
    default:
        break;
    }
    return QFrame::event(e);
}

bool FramedCluster::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
        if (watched->parent() == this) _refresh_hit_area();
        break;
    default:
        break;
    }
    return QFrame::eventFilter(watched, e);
}

} // namespace tavix::widgets
