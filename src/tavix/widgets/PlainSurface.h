#pragma once
// The panel surface: a plain rectangle with a background colour, a border and corner radii.
// Widgets shown on a panel may be its children or flat siblings on the window; the panel
// draws only its own surface.
#include "tavix/shared/PropertyTree.h"

#include <QFrame>
#include <QString>
#include <QVariant>

namespace tavix::widgets {

class PlainSurface : public QFrame {
    Q_OBJECT
public:
    // back_color: colour text, or empty / no value for no background rule. border: a border
    // table (borderEnabled, borderSize, borderColor, radius{bottomLeft, bottomRight, topLeft,
    // topRight, enabled}), kept as given; no value or an empty table gives a default one.
    PlainSurface(QWidget* parent, const QVariant& id, const QVariant& back_color, const QVariant& width,
                 const QVariant& height, const QString& type, const QVariant& pos_x, const QVariant& pos_y,
                 const QVariant& text, const QVariant& z_index, const QVariant& border = QVariant());

    // Construction arguments; no operation writes them again.
    const QVariant id;
    const QString type;
    const QVariant text;
    const QVariant pos_x;
    const QVariant pos_y;
    const QVariant width_;
    const QVariant height_;
    const QVariant z_index;

    // "id", "width", "height", "backColor", "posX", "posY", "text", "zIndex", "border".
    PropertyTree properties;

    void update_style();
    void set_property(const QString& property_name, const QVariant& value);
    QVariant get_property(const QString& property_name) const;
    void process_set_property(const QString& property_name, const QVariant& value);

    static PropertyTree default_border();

Q_SIGNALS:
    void updateStyleSheetSignal(const QString& sheet);
    void updateGeometrySignal(int x, int y, int width, int height);
    void updateMoveSignal(int x, int y);
};

} // namespace tavix::widgets
