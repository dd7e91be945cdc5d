#pragma once
// The group box surface: an invisible bounding box around a set of widgets. Its background is
// always transparent and mouse events pass through its own surface to whatever lies beneath;
// it draws a border only when the border is enabled.
#include "tavix/shared/PropertyTree.h"

#include <QFrame>
#include <QRegion>
#include <QString>
#include <QVariant>

namespace tavix::widgets {

class FramedCluster : public QFrame {
    Q_OBJECT
public:
    // back_color and z_index are stored only. The corner radii come bottom corners first.
    FramedCluster(QWidget* parent, const QVariant& id, const QVariant& back_color, const QVariant& width,
                  const QVariant& height, const QString& type, const QVariant& pos_x, const QVariant& pos_y,
                  const QVariant& text, const QVariant& z_index, const QVariant& border_size = qint64(0),
                  const QVariant& border_color = QStringLiteral("#000000"), const QVariant& border_enabled = false,
                  const QVariant& bl = qint64(0), const QVariant& br = qint64(0), const QVariant& tl = qint64(0),
                  const QVariant& tr = qint64(0), const QVariant& border_radius_enabled = false);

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

Q_SIGNALS:
    void updateStyleSheetSignal(const QString& sheet);
    void updateGeometrySignal(int x, int y, int width, int height);
    void updateMoveSignal(int x, int y);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Mouse pass-through. With no widget on the group, the whole group is transparent for
    // mouse events. Widgets placed on it (its children) must still be reachable, so then the
    // group takes mouse events only inside a mask made of its children and its drawn border;
    // everywhere else they pass through.
    void _refresh_hit_area();
    QRegion _children_hit_area() const;
    int _drawn_border = 0;  // width of the border the sheet draws, 0 for none
};

} // namespace tavix::widgets
