#pragma once
// The public push button: PressView with friendly defaults. Only the parent is required;
// everything else is an option with its documented default:
//     Button(window, {.text = "Go", .width = 120, .border_radius = {4, 8, 15, 16}})
#include "tavix/widgets/PressView.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace tavix::widgets {

class Button : public PressView {
    Q_OBJECT
public:
    struct Options {
        QVariant text = QStringLiteral("Button");
        int x = 0;
        int y = 0;
        int width = 120;
        int height = 60;
        QString background = QStringLiteral("rgba(42, 245, 152, 1)");
        QString foreground = QStringLiteral("rgba(0, 0, 0, 1)");
        QString font = QStringLiteral("Arial");
        QVariant font_size = qint64(19);
        bool bold = false;
        bool italic = false;
        bool underline = false;
        QVariant border_size = qint64(1);
        QString border_color = QStringLiteral("#808080");
        // Top left, top right, bottom left, bottom right (at least four); empty: four 12s.
        // Any element above 0, a fifth one included, switches the corner radii on.
        QVariantList border_radius = {};
        bool read_only = false;
        QVariant z_index = qint64(0);
        QVariant image = QVariant();     // icon file under the resource directory; none or empty: no icon
        QVariant bg_image = QVariant();  // background file under the resource directory
        QString image_align = QStringLiteral("MiddleCenter");
        QString text_align = QStringLiteral("MiddleCenter");
    };

    explicit Button(QWidget* parent);
    Button(QWidget* parent, const Options& options);

private:
    struct Corners {
        QVariant tl, tr, bl, br;
        bool enabled;
    };
    // std::out_of_range for fewer than four radii, TypeError for a radius that cannot be
    // compared with 0; both before any push button is set up.
    static Corners corners(const QVariantList& border_radius);
    Button(QWidget* parent, const Options& o, const Corners& c);
};

} // namespace tavix::widgets
