#pragma once
// The label core widget: a QLabel whose whole design state lives in its `properties` tree.
// Every set_property rebuilds the style sheet from the tree; text, sheet, alignment, font,
// size and position reach Qt through the update signals. Failures of set_property are
// printed ("Something went wrong: ...") and never passed on.
#include "tavix/shared/PropertyTree.h"

#include <QFont>
#include <QLabel>
#include <QRegion>
#include <QString>
#include <QVariant>
#include <optional>

namespace tavix::widgets {

class UpdateSink;
namespace compiled {
class LookMemo;
}

class CaptionView : public QLabel {
    Q_OBJECT
public:
    CaptionView(QWidget* parent, const QVariant& id, const QVariant& back_color, const QVariant& fore_color,
                int pos_x, int pos_y, int width, int height, const QVariant& text, const QString& text_font,
                const QVariant& text_font_align, const QVariant& text_size, bool is_text_bold,
                bool is_text_italic, bool is_text_underline, const QVariant& border_size = qint64(0),
                const QVariant& border_color = QStringLiteral("#808080"), bool border_enabled = false,
                const QVariant& bl = qint64(0), const QVariant& br = qint64(0), const QVariant& tl = qint64(0),
                const QVariant& tr = qint64(0), bool border_radius_enabled = false,
                const QVariant& rowCol = QVariant());

    // Writes value at the "/" path, restyles, then applies the path's own side effect.
    // Catches every failure and prints it.
    void set_property(const QString& property_name, const QVariant& value);
    // The value at the path; a table is returned live. KeyError "Property '<path>' not
    // found in properties." for a missing entry, TypeError through a value that is no table.
    QVariant get_property(const QString& property_name) const;

    void update_styles();
    void update_style();
    void update_border();
    QFont create_font() const;
    void update_text(const QVariant& text);
    static Qt::Alignment get_alignment(const QVariant& alignment);
    void update_alignment(const QVariant& alignment);
    void set_image(const QVariant& image_path);
    void set_image_visibility(const QVariant& enabled);

    // Clips the label to its outline with curved corners (from `border/radius`).
    void _apply_radius_mask();

    // Constructor copies, never read again by the label (`text_` stands for the
    // constructor's `text`, which QLabel::text would otherwise hide).
    QVariant id;
    QString fore_color, back_color, border_color;
    QVariant bl, br, tl, tr_;  // tr_: QObject::tr holds the name
    bool border_radius_enabled;
    bool border_enabled;
    QVariant border_size;
    QString text_font;
    QVariant text_font_align, text_size, text_;
    QVariant rowCol;

    PropertyTree properties;

Q_SIGNALS:
    void updateTextSignal(const QString& text);
    void updateStyleSheetSignal(const QString& sheet);
    void updateAlignmentSignal(Qt::Alignment alignment);
    void updateFontSignal(const QFont& font);
    void updateFixedSizeSignal(int width, int height);
    void updateMoveSignal(int x, int y);
    void updateGeometrySignal(int x, int y, int width, int height);
    // A completed left click: press on the label, release inside its rectangle.
    void clicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void apply_side_effect(const QString& property_name, const QVariant& value);
    // _apply_radius_mask, telling whether the mask changed.
    bool apply_mask();
    // While update_styles runs: its own last step computes the mask, so the same-size
    // resize events that Qt sends as the sheet's frame width changes leave it alone.
    bool restyling_ = false;
    // The outline of the mask set last, and that mask.
    struct MaskShape {
        int w, h;
        double tl, tr, bl, br;
        bool operator==(const MaskShape&) const = default;
    };
    // The region of a shape's rounded outline; the outlines of recent shapes are kept, so
    // labels of one look share theirs and a label that switches between looks finds it again.
    static QRegion outline_of(const MaskShape& shape);
    std::optional<MaskShape> mask_shape_;
    QRegion mask_;
    // The widget's own receiver of its sheet and font signals (a child of the widget).
    UpdateSink* sink_ = nullptr;
    // What the restyle built last, kept with what it was built from (a child of the widget).
    compiled::LookMemo* look_ = nullptr;
};

// "rgba(255, 128, 0, 0.5)" -> "#7f4000": red, green and blue each times alpha, truncated,
// in lower-case hex of at least two digits (no clamping). A text starting with "#" comes
// back unchanged. A field count other than four or a field that is no number:
// std::invalid_argument.
QString rgba_to_hex(const QString& rgba);

} // namespace tavix::widgets
