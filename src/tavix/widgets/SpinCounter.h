#pragma once
// The numeric up/down core widget: a QSpinBox whose design state lives in its `properties`
// tree. Colours are kept and used as given; the sheet is one QSpinBox block plus a rule for
// the arrow buttons; there is no border. Value, range, step, font, sheet, alignment, size
// and position reach Qt through the update signals. QSpinBox's own valueChanged and
// textChanged report every change of the value, typed or set. Failures reach the caller.
// GUI thread only.
#include "tavix/shared/PropertyTree.h"

#include <QFont>
#include <QSpinBox>
#include <QString>
#include <QVariant>
#include <functional>

namespace tavix::widgets {

class UpdateSink;

class SpinCounter : public QSpinBox {
    Q_OBJECT
public:
    // Every value goes into the tree as given. The range is applied before the value, so a
    // value outside it shows the nearest bound while the tree keeps the value given.
    SpinCounter(QWidget* win, const QVariant& id, const QVariant& back_color, const QVariant& fore_color, int pos_x,
                int pos_y, int width, int height, const QString& text_font, const QVariant& text_font_align,
                const QVariant& text_size, bool is_text_bold, bool is_text_italic, bool is_text_underline, int value,
                int maximum, int minimum, int step, const QVariant& rowCol = QVariant());

    // Applies value and stores it under `value` when it lies within the box's current range
    // (bounds included); does nothing otherwise.
    void set_value(int value);
    // Sets the box's range; the tree is left as it is.
    void set_range(int min_value, int max_value);
    // Runs callback with the new value on every change, after set_value(new value). Each
    // call adds one more adapter; they run in the order of registration. A callback that
    // throws is printed ("Error in SpinCounter.on_value_changed: <what>").
    void on_value_changed(std::function<void(int)> callback);
    void handle_value_change(const std::function<void(int)>& callback, int new_value);

    QFont create_font() const;
    // The base sheet, replacing the whole sheet.
    void update_style();
    // Empty sheet, font, base sheet.
    void update_styles();
    // The nine alignment names; AlignTop | AlignLeft for any other value.
    Qt::Alignment get_alignment(const QVariant& alignment) const;
    void update_alignment(const QVariant& alignment);
    // Writes value at the "/" path, restyles, then: "value" sets the value (the box keeps it
    // in range), "maximum" and "minimum" set the range with the tree's other bound, "step"
    // the single step, "width"/"height" the fixed size, "posX"/"posY" the position.
    // TypeError for a value that the Qt setter cannot take (after the write and restyle).
    void set_property(const QString& property_name, const QVariant& value);
    // "value" is the box's live value; any other path is read from the tree (a table is
    // returned live). KeyError "Property '<path>' not found in properties.".
    QVariant get_property(const QString& property_name) const;

    // Constructor copies, never updated. `width_` and `height_` stand for `width` and
    // `height`, whose names QWidget holds.
    QVariant id;
    int width_, height_;
    int pos_x, pos_y;
    QVariant rowCol;

    PropertyTree properties;

Q_SIGNALS:
    void updateGeometrySignal(int x, int y, int width, int height);
    void updateRangeSignal(int minimum, int maximum);
    void updateSingleStepSignal(int step);
    void updateValueSignal(int value);
    void updateFontSignal(const QFont& font);
    void updateStyleSheetSignal(const QString& sheet);
    void updateAlignmentSignal(Qt::Alignment alignment);
    void updateFixedSizeSignal(int width, int height);
    void updateMoveSignal(int x, int y);

private:
    // The widget's own receiver of its sheet and font signals (a child of the widget).
    UpdateSink* sink_ = nullptr;
};

} // namespace tavix::widgets
