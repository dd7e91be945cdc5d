#include "tavix/widgets/FillGauge.h"

#include "tavix/shared/utils.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/compiled_widget_p.h"

#include <QStringBuilder>
#include <QTimer>
#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tavix::widgets {

using namespace compiled;

namespace {
QString gauge_style(const PropertyTree& p) {
    return QStringLiteral("\n\t\t\t\t\tQProgressBar {\n\t\t\t\t\t\tbackground: ") % text_form(entry_or_raise(p, u"backColor")) %
           QStringLiteral(";\n\t\t\t\t\t}\n\t\t\t\t\tQProgressBar::chunk {\n\t\t\t\t\t\tbackground-color: ") %
           text_form(entry_or_raise(p, u"foreColor")) % QStringLiteral(";\n\t\t\t\t\t}\n\t\t\t\t");
}
} // namespace

FillGauge::FillGauge(QWidget* frame, const QVariant& id, const QVariant& back_color, const QVariant& fore_color,
                     const QString& text_font, int value, int minimum, int maximum, int width, int height,
                     const QString& /*type*/, int pos_x, int pos_y, const QVariant& step, const QVariant& /*zIndex*/,
                     const QVariant& border_size, const QVariant& border_color, bool border_enabled,
                     const QVariant& bl, const QVariant& br, const QVariant& tl, const QVariant& tr,
                     bool border_radius_enabled, const QVariant& rowCol)
    : QProgressBar(frame) {
    sink_ = connect_update_signals(this);

    this->id = id;
    this->minimum_value = minimum;
    this->maximum_value = maximum;
    this->_value = value;
    this->step = step;
    this->back_color = utils::color_to_rgba(back_color);
    this->fore_color = utils::color_to_rgba(fore_color);
    this->text_font = text_font;
    this->rowCol = rowCol;
    this->pos_x = pos_x;
    this->pos_y = pos_y;
    this->width_ = width;
    this->height_ = height;
    _first_pass = {pos_x, pos_y, width, height, minimum, maximum, value};

    properties = PropertyTree{{QStringLiteral("id"), id},
                              {QStringLiteral("width"), qint64(width)},
                              {QStringLiteral("height"), qint64(height)},
                              {QStringLiteral("backColor"), back_color},
                              {QStringLiteral("posX"), qint64(pos_x)},
                              {QStringLiteral("posY"), qint64(pos_y)},
                              {QStringLiteral("foreColor"), fore_color},
                              {QStringLiteral("maximum"), qint64(maximum)},
                              {QStringLiteral("minimum"), qint64(minimum)},
                              {QStringLiteral("value"), qint64(value)},
                              {QStringLiteral("step"), step}};
    properties.insert(QStringLiteral("border"), border_table(bl, br, tl, tr, border_radius_enabled, border_enabled,
                                                             border_size, border_color));

    // The bound context drops both steps when the bar goes first.
    QTimer::singleShot(0, this, [this] { run_guarded("FillGauge._initialize_safe_updates", [this] { _initialize_safe_updates(); }); });
    connect(this, &QProgressBar::valueChanged, this, &FillGauge::check_complete);
}

void FillGauge::_initialize_safe_updates() {
    if (std::exchange(_first_pass_done, true)) return;
    const FirstPass f = _first_pass;
    Q_EMIT updateGeometrySignal(f.x, f.y, f.width, f.height);
    Q_EMIT updateRangeSignal(f.minimum, f.maximum);
    Q_EMIT updateValueSignal(f.value);
    Q_EMIT updateAlignmentSignal(Qt::AlignCenter);
    Q_EMIT updateTextVisibleSignal(false);
    QTimer::singleShot(0, this, [this] { run_guarded("FillGauge._initialize_style", [this] { _initialize_style(); }); });
}

void FillGauge::_initialize_style() {
    const UpdateSink::Batch batch(*sink_);
    update_style();
    update_border();
}

void FillGauge::set_progress(int value) {
    const int low = _first_pass_done ? minimum() : _first_pass.minimum;
    const int high = _first_pass_done ? maximum() : _first_pass.maximum;
    if (value < low || value > high) throw std::invalid_argument("Value out of range!");
    if (_first_pass_done)
        Q_EMIT updateValueSignal(value);
    else
        _first_pass.value = value;
}

void FillGauge::set_range(int min_value, int max_value) {
    if (_first_pass_done) {
        Q_EMIT updateRangeSignal(min_value, max_value);
    } else {
        // QProgressBar::setRange keeps the maximum at or above the minimum.
        _first_pass.minimum = min_value;
        _first_pass.maximum = std::max(min_value, max_value);
    }
}

void FillGauge::update_style() { Q_EMIT updateStyleSheetSignal(gauge_style(properties)); }

void FillGauge::update_border() {
    const QString block = block_border_rules(u"QProgressBar", properties);
    Q_EMIT updateStyleSheetSignal(sink_->sheet() + block);
}

void FillGauge::update_styles() {
    const UpdateSink::Batch batch(*sink_);
    Q_EMIT updateStyleSheetSignal(QString());
    update_style();
    update_border();
}

void FillGauge::check_complete(int value) {
    if (value == maximum()) Q_EMIT progressCompleted();
}

void FillGauge::set_property(const QString& property_name, const QVariant& value) {
    properties.set_path(property_name, value);
    update_styles();
    if (property_name == u"value") {
        set_progress(signal_int(value));
    } else if (property_name == u"maximum") {
        set_range(signal_int(properties.at(QStringLiteral("minimum"))), signal_int(value));
    } else if (property_name == u"minimum") {
        set_range(signal_int(value), signal_int(properties.at(QStringLiteral("maximum"))));
    } else if (apply_geometry_side_effect(*this, property_name) && !_first_pass_done) {
        // Applied at once, and by the first pass, which sets the geometry as a whole.
        const bool size = property_name == u"width" || property_name == u"height";
        int& a = size ? _first_pass.width : _first_pass.x;
        int& b = size ? _first_pass.height : _first_pass.y;
        a = signal_int(properties.at(QLatin1String(size ? "width" : "posX")));
        b = signal_int(properties.at(QLatin1String(size ? "height" : "posY")));
    }
}

QVariant FillGauge::get_property(const QString& property_name) const { return properties.get_path(property_name); }

} // namespace tavix::widgets
