#include "tavix/widgets/FlipSwitch.h"

#include "tavix/shared/utils.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/compiled_widget_p.h"

#include <QSignalBlocker>
#include <optional>

namespace tavix::widgets {

using namespace compiled;

namespace {
// The sheets, line by line: an empty first line, rules indented by 16 or 20 blanks, and a last
// line of 12 blanks without a line feed.
QString on_track(const QString& colour) {
    return QStringLiteral("\n                QPushButton {\n                    background-color: ") + colour +
           QStringLiteral(";\n                    border: 0;\n                }\n            ");
}

QString off_track(const QString& colour, const QString& width, const QString& height) {
    return QStringLiteral("\n                QPushButton {\n                    background-color: ") + colour +
           QStringLiteral("; \n                    padding: 5px;\n                    width: ") + width +
           QStringLiteral("px;\n                    height: ") + height +
           QStringLiteral("px;\n                    border: 0;\n                }\n            ");
}

QString knob(const QString& colour) {
    return QStringLiteral("\n                background-color: ") + colour +
           QStringLiteral(";\n                border: 0;\n            ");
}

constexpr int knob_margin = 5;
} // namespace

FlipSwitch::FlipSwitch(QWidget* frame, const QVariant& id, const QVariant& back_color, const QVariant& fore_color,
                       const QVariant& /*text_font*/, bool checked, const QVariant& togglerBackColorOn,
                       const QVariant& togglerBackColorOff, const QVariant& backColorTwo, int width, int height,
                       const QVariant& /*type*/, int pos_x, int pos_y, const QVariant& /*zIndex*/,
                       const QVariant& rowCol)
    : QPushButton(frame), slider(new QWidget(this)) {
    sink_ = connect_update_signals(this);
    connect(this, &FlipSwitch::updateCheckableSignal, this, &QAbstractButton::setCheckable);
    connect(this, &FlipSwitch::updateSliderGeometrySignal, slider,
            qOverload<int, int, int, int>(&QWidget::setGeometry));
    connect(this, &FlipSwitch::updateSliderMoveSignal, slider, qOverload<int, int>(&QWidget::move));
    connect(this, &FlipSwitch::updateSliderStyleSheetSignal, new UpdateSink(slider), &UpdateSink::apply_sheet);

    this->id = id;
    this->state = checked;
    this->back_color = utils::color_to_rgba(back_color);
    this->fore_color = utils::color_to_rgba(fore_color);
    this->togglerBackColorOn = utils::color_to_rgba(togglerBackColorOn);
    this->togglerBackColorOff = utils::color_to_rgba(togglerBackColorOff);
    this->rowCol = rowCol;
    this->pos_x = pos_x;
    this->pos_y = pos_y;
    this->width_ = width;
    this->height_ = height;

    properties = leading_entries(id, width, height, this->back_color, pos_x, pos_y);
    properties.insert(QStringLiteral("backColorTwo"), backColorTwo);
    properties.insert(QStringLiteral("togglerBackColorOn"), togglerBackColorOn);
    properties.insert(QStringLiteral("togglerBackColorOff"), togglerBackColorOff);
    properties.insert(QStringLiteral("border"),
                      PropertyTree{{QStringLiteral("enabled"), false},
                                   {QStringLiteral("borderSize"), qint64(0)},
                                   {QStringLiteral("borderColor"), QStringLiteral("")},
                                   {QStringLiteral("radius"), PropertyTree{{QStringLiteral("bl"), qint64(0)}}.toVariant()}}
                          .toVariant());
    properties.insert(QStringLiteral("image"), image_table(false, QStringLiteral(""), QStringLiteral(""), width, height));
    properties.insert(QStringLiteral("background"), false);
    properties.insert(QStringLiteral("bgImageName"), QStringLiteral(""));
    properties.insert(QStringLiteral("textFont"), PropertyTree{{QStringLiteral("bold"), false},
                                                               {QStringLiteral("italic"), false},
                                                               {QStringLiteral("size"), qint64(12)},
                                                               {QStringLiteral("family"), QStringLiteral("Arial")},
                                                               {QStringLiteral("textAlign"), QStringLiteral("")}}
                                                      .toVariant());
    properties.insert(QStringLiteral("text"), QStringLiteral(""));
    properties.insert(QStringLiteral("foreColor"), QStringLiteral("#000000"));
    properties.insert(QStringLiteral("checked"), checked);

    Q_EMIT updateCheckableSignal(true);
    Q_EMIT updateTextSignal(QString());
    Q_EMIT updateGeometrySignal(pos_x, pos_y, width, height);
    slider_width_ = static_cast<int>(width / 2.0 - 10);  // truncates toward zero
    // A switch made on starts on in every respect: knob, colours and the button's own state,
    // so the first click reports (and shows) off.
    Q_EMIT updateSliderGeometrySignal(checked ? slider_width_ + 15 : knob_margin, knob_margin, slider_width_,
                                      height - 10);
    keep_button_in_step(checked);
    update_style();
    connect(this, &QAbstractButton::clicked, this, [this] { run_guarded("FlipSwitch.toggle", [this] { toggle(); }); });
}

bool FlipSwitch::is_on() const { return equals_true(properties.at(QStringLiteral("checked"))); }

void FlipSwitch::keep_button_in_step(bool on) {
    const QSignalBlocker quiet(this);
    setChecked(on);
}

void FlipSwitch::toggle(const QVariant& value) {
    std::optional<bool> on;
    if (is_none(value))
        on = equals_false(properties.at(QStringLiteral("checked")));
    else if (equals_true(value))
        on = true;
    else if (equals_false(value))
        on = false;
    if (on) {
        Q_EMIT updateSliderMoveSignal(*on ? slider_width_ + 15 : knob_margin, knob_margin);
        properties.insert(QStringLiteral("checked"), *on);
        keep_button_in_step(*on);
    }
    Q_EMIT stateChanged();
    update_styles();
}

void FlipSwitch::update_style() {
    const auto text = [this](const char* key) { return text_form(properties.at(QLatin1String(key))); };
    if (is_on()) {
        Q_EMIT updateStyleSheetSignal(on_track(text("backColorTwo")));
        Q_EMIT updateSliderStyleSheetSignal(knob(text("togglerBackColorOn")));
    } else {
        Q_EMIT updateStyleSheetSignal(off_track(text("backColor"), text("width"), text("height")));
        Q_EMIT updateSliderStyleSheetSignal(knob(text("togglerBackColorOff")));
    }
}

void FlipSwitch::update_styles() {
    const UpdateSink::Batch batch(*sink_);
    Q_EMIT updateStyleSheetSignal(QString());
    update_style();
}

void FlipSwitch::set_property(const QString& property_name, const QVariant& value) {
    properties.set_path(property_name, value);
    update_styles();
    if (property_name == u"checked")
        toggle(value);
    else
        apply_geometry_side_effect(*this, property_name);
}

QVariant FlipSwitch::get_property(const QString& property_name) const { return properties.get_path(property_name); }

} // namespace tavix::widgets
