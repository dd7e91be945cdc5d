#pragma once
// The push-button core widget: a QPushButton whose whole visible state lives in its
// `properties` tree. Every set_property rebuilds the style sheet from the tree; text, sheet,
// font, size and position reach Qt through the update signals. Unlike the label, failures
// reach the caller. Clicks are QPushButton's own `clicked`.
#include "tavix/shared/PropertyTree.h"

#include <QFont>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QVariant>
#include <optional>

namespace tavix::widgets {

class UpdateSink;
namespace compiled {
class LookMemo;
}

class PressView : public QPushButton {
    Q_OBJECT
public:
    PressView(QWidget* parent, const QVariant& id, const QVariant& back_color, const QVariant& fore_color,
              const QVariant& border_size, const QVariant& border_color, bool border_enabled, const QVariant& bl,
              const QVariant& br, const QVariant& tl, const QVariant& tr, bool border_radius_enabled,
              const QVariant& bg_image_name, const QVariant& image_path, const QVariant& image_align,
              const QString& text_font, const QVariant& text_font_align, const QVariant& text_size,
              bool is_text_bold, bool is_text_italic, bool is_text_underline, bool read_only, int width,
              int height, const QString& type, int pos_x, int pos_y, const QVariant& text,
              const QVariant& z_index, bool image_enabled, const QVariant& rowCol = QVariant());
    // Removes the button's intermediate image files.
    ~PressView() override;

    QFont create_font() const;
    void update_style();
    void update_border();
    void update_text(const QVariant& text);
    // Appends the padding and text-align rule of an alignment name to the sheet.
    void update_alignment(const QVariant& alignment);
    // Icon / background from a file under the resource directory, scaled to the tree's
    // sizes and passed through a PNG file of this button's own. Failures are printed, never
    // passed on.
    void load_image(const QVariant& image_path);
    void load_bg_image(const QVariant& bg_image_name);
    void print_current_styles() const;
    void print_properties() const;
    // The alternate property operation: a top-level name and an optional sub-property name.
    // Never restyles; edits the current sheet in place.
    void process_set_property(const QString& property_name, const QVariant& value,
                              const QVariant& sub_property = QVariant());
    void update_styles();
    // Writes value at the "/" path, restyles, then applies the path's side effect. Failures
    // reach the caller.
    void set_property(const QString& property_name, const QVariant& value);
    void set_image_visibility(const QVariant& enabled);
    void set_image(const QVariant& image_path);
    QVariant get_property(const QString& property_name) const;
    // Restacks the push buttons that share this one's parent by their `z_index`.
    void set_zindex();

    // The background rule that load_bg_image appends (and "background" removes): it names
    // this button's own file; empty before its first background loads.
    QString background_image_rule() const;

    // Constructor copies. `width_`, `height_` and `text_` stand for the constructor's
    // `width`, `height` and `text`, whose names QWidget's accessors hold.
    QVariant id;
    QString border_color;
    QVariant bl, br, tl, tr_;  // tr_: QObject::tr holds the name
    bool border_radius_enabled;
    QString fore_color, back_color;
    QVariant image;
    QVariant image_align;
    bool image_enabled;
    QVariant bgImagename;
    bool border_enabled;
    QVariant border_size;
    QString text_font;
    QVariant text_font_align, text_size;
    bool read_only;
    int width_, height_;
    QString type;
    QVariant text_;
    int pos_x, pos_y;
    QVariant z_index;
    QVariant rowCol;
    std::optional<QPixmap> image_pixmap, bg_image_pixmap;

    PropertyTree properties;

Q_SIGNALS:
    void updateTextSignal(const QString& text);
    void updateStyleSheetSignal(const QString& sheet);
    void updateFontSignal(const QFont& font);
    void updateFixedSizeSignal(int width, int height);
    void updateMoveSignal(int x, int y);
    void updateGeometrySignal(int x, int y, int width, int height);

private:
    void apply_side_effect(const QString& property_name, const QVariant& value);
    void process_sub_property(const QString& property_name, const QVariant& value, const QString& sub_property);
    void show_icon(bool shown);

    // The button's own intermediate files in the private image directory; empty: none yet.
    QString _icon_file, _bg_file;
    // The widget's own receiver of its sheet and font signals (a child of the widget).
    UpdateSink* sink_ = nullptr;
    // What the restyle built last, kept with what it was built from (a child of the widget).
    compiled::LookMemo* look_ = nullptr;
};

} // namespace tavix::widgets
