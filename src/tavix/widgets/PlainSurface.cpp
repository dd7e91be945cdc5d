#include "tavix/widgets/PlainSurface.h"

#include "tavix/shared/values.h"
#include "tavix/widgets/surface_support_p.h"

namespace tavix::widgets {

using namespace surface;

PropertyTree PlainSurface::default_border() {
    return PropertyTree{
        {"borderEnabled", false},
        {"borderSize", qint64(0)},
        {"borderColor", QStringLiteral("#000000")},
        {"radius", PropertyTree{{"bottomLeft", qint64(0)},
                                {"bottomRight", qint64(0)},
                                {"topLeft", qint64(0)},
                                {"topRight", qint64(0)},
                                {"enabled", false}}
                       .toVariant()},
    };
}

PlainSurface::PlainSurface(QWidget* parent, const QVariant& id, const QVariant& back_color, const QVariant& width,
                           const QVariant& height, const QString& type, const QVariant& pos_x, const QVariant& pos_y,
                           const QVariant& text, const QVariant& z_index, const QVariant& border)
    : QFrame(parent), id(id), type(type), text(text), pos_x(pos_x), pos_y(pos_y), width_(width), height_(height),
      z_index(z_index) {
    connect_update_signals(this);
    const bool border_given = is_table(border) && truth(border);
    properties = PropertyTree{
        {"id", id},
        {"width", width},
        {"height", height},
        {"backColor", back_color},
        {"posX", pos_x},
        {"posY", pos_y},
        {"text", text},
        {"zIndex", z_index},
        {"border", border_given ? border : default_border().toVariant()},
    };
    Q_EMIT updateGeometrySignal(geometry_value(pos_x), geometry_value(pos_y), geometry_value(width),
                                geometry_value(height));
    update_style();
    raise_for(this, z_index);
}

void PlainSurface::update_style() {
    const QVariant back = properties.at(QStringLiteral("backColor"));
    const PropertyTree border = properties.table(QStringLiteral("border"));
    QString sheet;
    if (is_text(back) && !back.toString().isEmpty()) sheet = QStringLiteral("background-color: ") + back.toString() + u';';
    const QVariant size =
        truth(border.at(QStringLiteral("borderEnabled"))) ? border.at(QStringLiteral("borderSize")) : QVariant();
    if (greater_than_zero(size))
        append_border_rule(sheet, size, border.at(QStringLiteral("borderColor")));
    else
        sheet += QStringLiteral("border: none;");
    const PropertyTree radius = border.table(QStringLiteral("radius"));
    if (truth(radius.at(QStringLiteral("enabled")))) append_radius_rules(sheet, radius);
    Q_EMIT updateStyleSheetSignal(sheet);
}

void PlainSurface::set_property(const QString& property_name, const QVariant& value) {
    set_tree_property(this, properties, property_name, value);
}

QVariant PlainSurface::get_property(const QString& property_name) const {
    return get_tree_property(properties, property_name);
}

void PlainSurface::process_set_property(const QString& property_name, const QVariant& value) {
    if (apply_geometry(this, properties, property_name, value)) return;
    if (property_name == u"backColor") {
        properties.insert(property_name, value);
        update_style();
    } else if (property_name == u"text") {
        properties.insert(property_name, value);
    }
}

} // namespace tavix::widgets
