#pragma once
// The date/time picker core widget: a read-only QLineEdit that shows one date-time as
// "yyyy-MM-dd HH:mm:ss" and opens the modal DateTimeDialog on every mouse press (any button).
// An accepted dialog stores and shows the chosen value and emits datetimeChanged; the line
// edit's own textChanged reports a change of the text shown. Its design state lives in its
// `properties` tree; it declares no update signals and calls Qt's setters itself.
// Failures reach the caller. GUI thread only.
#include "tavix/shared/PropertyTree.h"

#include <QDateTime>
#include <QDialog>
#include <QFont>
#include <QLineEdit>
#include <QString>
#include <QVariant>

class QCalendarWidget;
class QHBoxLayout;
class QMouseEvent;
class QPushButton;
class QTimeEdit;
class QVBoxLayout;

namespace tavix::widgets {

class UpdateSink;

// The modal dialog in which the picker's user chooses a date and a time: a calendar, a time
// edit ("HH:mm:ss") and the buttons "OK" and "Cancel". OK stores the chosen date and time in
// `selected_datetime` and accepts; Cancel, Escape and the close control reject and leave it
// at the default. An invalid default leaves the calendar on today and the time at 00:00:00.
class DateTimeDialog : public QDialog {
    Q_OBJECT
public:
    explicit DateTimeDialog(const QDateTime& default_datetime, QWidget* parent = nullptr);

    QDateTime selected_datetime;
    // The dialog's top-level layout; `layout_` because QWidget holds the name `layout`.
    QVBoxLayout* layout_;
    QCalendarWidget* calendar;
    QTimeEdit* time_edit;
    QPushButton* ok_button;
    QPushButton* cancel_button;

public Q_SLOTS:
    // OK: the calendar's date and the time edit's time, in local time, then accept().
    void accept_selection(bool checked = false);
};

class CalendarField : public QLineEdit {
    Q_OBJECT
public:
    // The input form of a text dateTimeValue and the form shown.
    static constexpr const char* input_format = "yyyy-MM-ddTHH:mm:ss";
    static constexpr const char* shown_format = "yyyy-MM-dd HH:mm:ss";

    // dateTimeValue: a text in the input form (any other text gives an invalid value and an
    // empty field), a QDateTime (used as it is), or anything else for the local date and time
    // now. back_color and fore_color pass through utils::color_to_rgba (std::invalid_argument
    // ends construction); border_color is kept as given. read_only is only stored: the field
    // never takes typing.
    CalendarField(QWidget* frame, const QVariant& id, const QVariant& back_color, const QVariant& fore_color,
                  const QVariant& border_size, const QVariant& border_color, bool border_enabled, const QVariant& bl,
                  const QVariant& br, const QVariant& tl, const QVariant& tr, bool border_radius_enabled,
                  const QString& text_font, const QVariant& text_font_align, const QVariant& text_size,
                  bool is_text_bold, bool is_text_italic, bool is_text_underline, bool read_only,
                  bool right_to_left, int width, int height, const QString& type, int pos_x, int pos_y,
                  const QVariant& dateTimeValue, const QVariant& zIndex, const QVariant& rowCol = QVariant());

    // Runs a new DateTimeDialog on default_datetime, modally; when accepted, stores, shows and
    // reports the chosen value. The dialog is destroyed once it has closed; if the field
    // itself goes while the dialog runs, nothing more happens.
    void open_date_time_dialog(QMouseEvent* event);
    QFont create_font() const;
    // The base sheet, replacing the whole sheet.
    void update_style();
    // Appends "QLineEdit { <border and corner rules> } " to the current sheet.
    void update_border();
    // Empty sheet, font, base sheet, border block.
    void update_styles();
    // "MiddleLeft", "MiddleCenter" or "MiddleRight", vertically centred; with `rightToLeft`
    // set in the tree, left and right trade places. Any other name: left.
    Qt::Alignment get_alignment(const QVariant& alignment) const;
    void update_alignment(const QVariant& alignment);
    // Writes value at the "/" path, restyles, then: "textFont/textAlign" aligns, "width" or
    // "height" fixes the size, "posX" or "posY" moves, "zIndex" appends "z-index: <v>;".
    void set_property(const QString& property_name, const QVariant& value);
    // "dateValue" is the stored value in the shown form (empty for an invalid one; TypeError
    // when something else than a date-time was stored there); any other path is read from
    // the tree (a table is returned live). KeyError "Property '<path>' not found in
    // properties.".
    QVariant get_property(const QString& property_name) const;

    // Constructor copies, never updated, but for default_datetime: the current value.
    // `width_` and `height_` stand for `width` and `height`, whose names QWidget holds.
    QVariant id;
    QString text_font;
    int width_, height_;
    QString type;
    int pos_x, pos_y;
    QVariant zIndex;
    QVariant rowCol;
    QDateTime default_datetime;

    PropertyTree properties;

Q_SIGNALS:
    void datetimeChanged(const QDateTime& value);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // What the field's setters go through (a child of the field): only what changes reaches Qt.
    UpdateSink* sink_ = nullptr;
};

} // namespace tavix::widgets
