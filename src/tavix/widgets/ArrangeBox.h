#pragma once
// The layout surface: a plain rectangle that stands for a layout region of a window. Its
// layout hint ("place", "grid", "pack") is kept in the table only; no Qt layout is attached,
// since the widgets of the region are positioned absolutely.
#include "tavix/shared/PropertyTree.h"

#include <QFrame>
#include <QString>
#include <QVariant>

namespace tavix::widgets {

class ArrangeBox : public QFrame {
    Q_OBJECT
public:
    ArrangeBox(QWidget* parent, const QVariant& layout_type, const QVariant& back_color, const QVariant& width,
               const QVariant& height, const QVariant& pos_x, const QVariant& pos_y, const QVariant& text = QVariant(),
               const QVariant& z_index = QVariant());

    // Construction values; no operation writes them again.
    const QVariant layout_type;  // the hint, "place" when none was given
    const QVariant text;
    const QVariant pos_x;
    const QVariant pos_y;
    const QVariant width_;
    const QVariant height_;
    const QVariant z_index;  // 0 when none was given

    // Flat table: "width", "height", "backColor", "posX", "posY", "layoutType", "zIndex" and the
    // keys added later. A missing key is a plain KeyError naming it.
    PropertyTree properties;

    void update_style();
    void set_property(const QString& property_name, const QVariant& value);
    QVariant get_property(const QString& property_name) const;
    void process_set_property(const QString& property_name, const QVariant& value);

Q_SIGNALS:
    void updateStyleSheetSignal(const QString& sheet);
    void updateGeometrySignal(int x, int y, int width, int height);
    void updateMoveSignal(int x, int y);
};

} // namespace tavix::widgets
