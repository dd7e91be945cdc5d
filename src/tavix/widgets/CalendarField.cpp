#include "tavix/widgets/CalendarField.h"

#include "tavix/shared/errors.h"
#include "tavix/shared/utils.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/compiled_widget_p.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStringBuilder>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace tavix::widgets {

using namespace compiled;

// ---- DateTimeDialog --------------------------------------------------------------------------

DateTimeDialog::DateTimeDialog(const QDateTime& default_datetime, QWidget* parent) : QDialog(parent) {
    selected_datetime = default_datetime;
    setWindowTitle(QStringLiteral("Select Date and Time"));
    layout_ = new QVBoxLayout(this);

    calendar = new QCalendarWidget(this);
    calendar->setGridVisible(true);
    calendar->setSelectedDate(default_datetime.date());  // an invalid date leaves today selected
    layout_->addWidget(calendar);

    time_edit = new QTimeEdit(this);
    time_edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    time_edit->setTime(default_datetime.time());  // an invalid time leaves 00:00:00
    layout_->addWidget(time_edit);

    auto* buttons = new QHBoxLayout();
    ok_button = new QPushButton(QStringLiteral("OK"), this);
    cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout_->addLayout(buttons);

    connect(ok_button, &QPushButton::clicked, this, &DateTimeDialog::accept_selection);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

void DateTimeDialog::accept_selection(bool /*checked*/) {
    selected_datetime = QDateTime(calendar->selectedDate(), time_edit->time(), Qt::LocalTime);
    accept();
}

// ---- CalendarField ---------------------------------------------------------------------------

namespace {
QString shown(const QDateTime& value) { return value.toString(QLatin1String(CalendarField::shown_format)); }

QDateTime initial_value(const QVariant& v) {
    if (is_text(v)) return QDateTime::fromString(v.toString(), QLatin1String(CalendarField::input_format));
    if (v.userType() == QMetaType::QDateTime) return v.toDateTime();
    return QDateTime::currentDateTime();
}

QString field_style(const PropertyTree& p) {
    return QStringLiteral("\n            QLineEdit {\n                background-color: ") %
           text_form(entry_or_raise(p, u"backColor")) % QStringLiteral(";\n                color: ") %
           text_form(entry_or_raise(p, u"foreColor")) % QStringLiteral(";\n                font-size: ") %
           text_form(entry_or_raise(table_or_raise(p, u"textFont"), u"fontSize")) %
           QStringLiteral("px;\n                padding: 5px\n            }            \n        ");
}
} // namespace

CalendarField::CalendarField(QWidget* frame, const QVariant& id, const QVariant& back_color,
                             const QVariant& fore_color, const QVariant& border_size, const QVariant& border_color,
                             bool border_enabled, const QVariant& bl, const QVariant& br, const QVariant& tl,
                             const QVariant& tr, bool border_radius_enabled, const QString& text_font,
                             const QVariant& text_font_align, const QVariant& text_size, bool is_text_bold,
                             bool is_text_italic, bool is_text_underline, bool read_only, bool right_to_left,
                             int width, int height, const QString& type, int pos_x, int pos_y,
                             const QVariant& dateTimeValue, const QVariant& zIndex, const QVariant& rowCol)
    : QLineEdit(frame) {
    this->id = id;
    this->text_font = text_font;
    this->width_ = width;
    this->height_ = height;
    this->type = type;
    this->pos_x = pos_x;
    this->pos_y = pos_y;
    this->zIndex = zIndex;
    this->rowCol = rowCol;

    const QString back = utils::color_to_rgba(back_color);
    const QString fore = utils::color_to_rgba(fore_color);
    default_datetime = initial_value(dateTimeValue);

    properties = leading_entries(id, width, height, back, pos_x, pos_y);
    properties.insert(QStringLiteral("readOnly"), read_only);
    properties.insert(QStringLiteral("rightToLeft"), right_to_left);
    properties.insert(QStringLiteral("border"), border_table(bl, br, tl, tr, border_radius_enabled, border_enabled,
                                                             border_size, border_color));
    properties.insert(QStringLiteral("textFont"), font_table(is_text_bold, is_text_italic, is_text_underline, text_size,
                                                             text_font, text_font_align));
    properties.insert(QStringLiteral("dateValue"), default_datetime);
    properties.insert(QStringLiteral("foreColor"), fore);

    sink_ = new UpdateSink(this);
    setText(shown(default_datetime));
    setReadOnly(true);
    sink_->apply_font(create_font());
    setFixedSize(width, height);
    setGeometry(pos_x, pos_y, width, height);
    update_alignment(text_font_align);
    const UpdateSink::Batch batch(*sink_);
    update_style();
    update_border();
}

void CalendarField::mousePressEvent(QMouseEvent* event) { open_date_time_dialog(event); }

void CalendarField::open_date_time_dialog(QMouseEvent* /*event*/) {
    // The nested loop may run anything, the field's own destruction included: afterwards only
    // what the guards say is still there is touched.
    const QPointer<CalendarField> self(this);
    QPointer<DateTimeDialog> dialog = new DateTimeDialog(default_datetime, this);
    const int result = dialog->exec();
    if (!self) return;  // the dialog, its child, went with it
    if (!dialog) return;
    const QDateTime chosen = dialog->selected_datetime;
    delete dialog.data();
    if (result != QDialog::Accepted) return;
    default_datetime = chosen;
    properties.insert(QStringLiteral("dateValue"), chosen);
    setText(shown(chosen));
    if (!self) return;  // a textChanged receiver may destroy the field
    Q_EMIT datetimeChanged(chosen);
}

QFont CalendarField::create_font() const { return make_font(properties); }

void CalendarField::update_style() { sink_->apply_sheet(field_style(properties)); }

void CalendarField::update_border() {
    const QString block = block_border_rules(u"QLineEdit", properties);
    sink_->apply_sheet(sink_->sheet() + block);
}

void CalendarField::update_styles() {
    const UpdateSink::Batch batch(*sink_);
    sink_->apply_sheet(QString());
    sink_->apply_font(create_font());
    update_style();
    update_border();
}

Qt::Alignment CalendarField::get_alignment(const QVariant& alignment) const {
    return middle_alignment(properties, alignment);
}

void CalendarField::update_alignment(const QVariant& alignment) { setAlignment(get_alignment(alignment)); }

void CalendarField::set_property(const QString& property_name, const QVariant& value) {
    properties.set_path(property_name, value);
    update_styles();
    if (property_name == u"textFont/textAlign") {
        update_alignment(value);
    } else if (property_name == u"width" || property_name == u"height") {
        setFixedSize(signal_int(properties.at(QStringLiteral("width"))), signal_int(properties.at(QStringLiteral("height"))));
    } else if (property_name == u"posX" || property_name == u"posY") {
        move(signal_int(properties.at(QStringLiteral("posX"))), signal_int(properties.at(QStringLiteral("posY"))));
    } else if (property_name == u"zIndex") {
        setStyleSheet(styleSheet() + QStringLiteral("z-index: ") + text_form(value) + u';');
    }
}

QVariant CalendarField::get_property(const QString& property_name) const {
    if (property_name == u"dateValue") {
        const QVariant stored = properties.at(QStringLiteral("dateValue"));
        if (stored.userType() != QMetaType::QDateTime)
            throw TypeError("dateValue holds a '" + kind_name(stored).toStdString() + "', not a date-time");
        return shown(stored.toDateTime());
    }
    return properties.get_path(property_name);
}

} // namespace tavix::widgets
