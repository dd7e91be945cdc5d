#pragma once
// The single-line text box core widget: a QLineEdit whose design state lives in its
// `properties` tree. Every set_property rebuilds the font and the style sheet from the tree;
// text, sheet, alignment, font, size, position, read-only state and echo mode reach Qt
// through the update signals. Beyond the label and the push button it has a password echo
// mode, a read-only mode and a right-to-left flag that swaps the left and right alignments.
// Failures reach the caller. Typing and programmatic changes alike are reported by
// QLineEdit's own `textChanged`. GUI thread only.
#include "tavix/shared/PropertyTree.h"

#include <QFont>
#include <QLineEdit>
#include <QString>
#include <QVariant>

namespace tavix::widgets {

class UpdateSink;
namespace compiled {
class LookMemo;
}

class InputLine : public QLineEdit {
    Q_OBJECT
public:
    // The colours pass through utils::color_to_rgba into the tree; `border_color` is kept as
    // given. `password_char` switches password echo on.
    InputLine(QWidget* frame, const QVariant& id, const QVariant& back_color, const QVariant& fore_color,
              const QVariant& border_size, const QVariant& border_color, bool border_enabled, const QVariant& bl,
              const QVariant& br, const QVariant& tl, const QVariant& tr, bool border_radius_enabled,
              const QString& text_font, const QVariant& text_font_align, const QVariant& text_size,
              bool is_text_bold, bool is_text_italic, bool is_text_underline, bool read_only, int width,
              int height, const QString& type, bool password_char, int pos_x, int pos_y, bool right_to_left,
              const QString& text_value, const QVariant& zIndex, const QVariant& rowCol = QVariant());

    // Stores text under `text` and shows its text form.
    void update_text(const QVariant& text);
    QFont create_font() const;
    // The base sheet (colours and font size), replacing the whole sheet.
    void update_style();
    // Appends the border and corner rules to the current sheet.
    void update_border();
    // "MiddleLeft", "MiddleCenter" or "MiddleRight", vertically centred; with `rightToLeft`
    // set in the tree, left and right trade places. Any other name: left, whatever the flag.
    Qt::Alignment get_alignment(const QVariant& alignment) const;
    void update_alignment(const QVariant& alignment);
    // Password echo when enable is true, normal echo otherwise. Stores nothing.
    void set_password_mode(const QVariant& enable = true);
    // Empty sheet, font, base style, border rules: anything appended before is dropped.
    void update_styles();
    // Writes value at the "/" path, restyles, then applies the side effect of that exact
    // path ("text" must then be a text). Failures reach the caller.
    void set_property(const QString& property_name, const QVariant& value);
    // "text" is the text shown now, typed or set; any other path is read from the tree (a
    // table is returned live). KeyError "Property '<path>' not found in properties.".
    QVariant get_property(const QString& property_name) const;
    QString get_text() const;

    // Constructor copies, never updated. `width_`, `height_` and `tr_` stand for the
    // constructor's `width`, `height` and `tr`, whose names QWidget and QObject hold.
    QVariant id;
    QVariant border_color;
    QVariant bl, br, tl, tr_;
    bool border_radius_enabled;
    QString text_font;
    bool read_only;
    int width_, height_;
    QString type;
    bool password_char;
    int pos_x, pos_y;
    bool right_to_left;
    QString text_value;
    QVariant zIndex;
    QVariant rowCol;
    bool border_enabled;

    PropertyTree properties;

Q_SIGNALS:
    void updateFontSignal(const QFont& font);
    void updateTextSignal(const QString& text);
    void updateFixedSizeSignal(int width, int height);
    void updateGeometrySignal(int x, int y, int width, int height);
    void updateStyleSheetSignal(const QString& sheet);
    void updateMoveSignal(int x, int y);
    void updateAlignmentSignal(Qt::Alignment alignment);
    void updateReadOnlySignal(bool read_only);
    void updateEchoModeSignal(QLineEdit::EchoMode mode);

private:
    void apply_side_effect(const QString& property_name, const QVariant& value);
    // The widget's own receiver of its sheet and font signals (a child of the widget).
    UpdateSink* sink_ = nullptr;
    // What the restyle built last, kept with what it was built from (a child of the widget).
    compiled::LookMemo* look_ = nullptr;
};

} // namespace tavix::widgets
