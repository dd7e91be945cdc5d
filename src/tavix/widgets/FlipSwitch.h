#pragma once
// The sliding toggle switch core widget: a checkable push button whose face is the track, with
// one plain child widget, the knob `slider`, at the left end while off and at the right end
// while on. The on/off state is the tree's `checked` entry (on when it equals true); a click,
// toggle() and a `checked` write flip or set it, slide the knob, recolour track and knob and
// emit stateChanged. The button's own checked state follows the switch's, so Qt's toggled and
// clicked report the switch's new state; toggle() itself never emits toggled.
#include "tavix/shared/PropertyTree.h"

#include <QPushButton>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace tavix::widgets {

class UpdateSink;

class FlipSwitch : public QPushButton {
    Q_OBJECT
public:
    // text_font, type and zIndex are accepted and ignored. back_color, fore_color and the two
    // knob colours are converted by utils::color_to_rgba (std::invalid_argument ends
    // construction); the tree keeps backColor converted and the others as given.
    FlipSwitch(QWidget* frame, const QVariant& id, const QVariant& back_color, const QVariant& fore_color,
               const QVariant& text_font, bool checked, const QVariant& togglerBackColorOn,
               const QVariant& togglerBackColorOff, const QVariant& backColorTwo, int width, int height,
               const QVariant& type, int pos_x, int pos_y, const QVariant& zIndex,
               const QVariant& rowCol = QVariant());

    // The knob width, width / 2 - 10 truncated toward zero, fixed at construction: the on
    // position is (slider_width() + 15, 5), the off position (5, 5).
    int slider_width() const { return slider_width_; }

    // Applies the track and knob sheets for the stored state.
    void update_style();
    // Clears the switch's sheet, then update_style.
    void update_styles();
    // Writes value at the "/" path, restyles, then: "checked" runs toggle(value), "width" or
    // "height" fixes the size, "posX" or "posY" moves. The value stays stored when a side
    // effect fails.
    void set_property(const QString& property_name, const QVariant& value);
    // The value at the path; a table is returned live. KeyError "Property '<path>' not
    // found in properties." for a missing entry, TypeError through a value that is no table.
    QVariant get_property(const QString& property_name) const;

    // The knob: a plain child widget; only its geometry, position and sheet are ever set.
    QWidget* slider;
    PropertyTree properties;

    // Constructor copies, never read again. `state` is the `checked` argument; `width_` and
    // `height_` stand for `width` and `height`, whose names QWidget's accessors hold.
    QVariant id;
    bool state;
    QString back_color, fore_color, togglerBackColorOn, togglerBackColorOff;
    QVariant rowCol;
    int pos_x, pos_y, width_, height_;

public Q_SLOTS:
    // No value flips the stored state (on only from a state equal to false); a value equal to
    // true switches on, one equal to false off, any other value neither. Then stateChanged,
    // then the restyle, in every case. Takes the place of QAbstractButton::toggle.
    void toggle(const QVariant& value = QVariant());

Q_SIGNALS:
    void stateChanged();
    void updateCheckableSignal(bool checkable);
    void updateTextSignal(const QString& text);
    void updateGeometrySignal(int x, int y, int width, int height);
    void updateStyleSheetSignal(const QString& sheet);
    void updateFixedSizeSignal(int width, int height);
    void updateSliderGeometrySignal(int x, int y, int width, int height);
    void updateSliderMoveSignal(int x, int y);
    void updateSliderStyleSheetSignal(const QString& sheet);
    void updateMoveSignal(int x, int y);

private:
    bool is_on() const;
    // Sets the button's own checked state without emitting toggled.
    void keep_button_in_step(bool on);
    int slider_width_ = 0;
    // The widget's own receiver of its sheet and font signals (a child of the widget).
    UpdateSink* sink_ = nullptr;
};

} // namespace tavix::widgets
