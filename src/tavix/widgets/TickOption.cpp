#include "tavix/widgets/TickOption.h"

#include "tavix/shared/errors.h"
#include "tavix/shared/utils.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/choice_support_p.h"
#include "tavix/widgets/compiled_widget_p.h"

#include <mutex>

namespace tavix::widgets {

using namespace compiled;

namespace {
// The resource directory becomes "resources" once per process, when the first check box is
// made: the libraries are loaded before the program runs, so a setting made at load would
// not hold for a program that sets the directory before it builds its window.
void use_resources_dir() {
    static std::once_flag once;
    std::call_once(once, [] { utils::set_RESOURCES_DIR(QStringLiteral("resources")); });
}

Qt::CheckState named_state(const QVariant& name) {
    if (!is_text(name))
        throw TypeError("a check-state name must be a str, not '" + kind_name(name).toStdString() + "'");
    const QString upper = name.toString().toUpper();
    if (upper == u"CHECKED") return Qt::Checked;
    if (upper == u"INDETERMINATE") return Qt::PartiallyChecked;
    return Qt::Unchecked;
}
} // namespace

TickOption::TickOption(QWidget* win, const QVariant& id, const QString& text_value, const QVariant& back_color,
                       const QVariant& fore_color, int pos_x, int pos_y, int width, int height,
                       const QVariant& check_state, bool checked, const QString& text_font,
                       const QVariant& text_font_align, const QVariant& text_size, bool is_text_bold,
                       bool is_text_italic, bool is_text_underline)
    : QCheckBox(win) {
    use_resources_dir();
    sink_ = connect_update_signals(this);
    look_ = new LookMemo(this);
    connect(this, &TickOption::updateCheckStateSignal, this,
            [this](int state) { setCheckState(Qt::CheckState(state)); });

    this->id = id;
    this->checked = checked;
    this->check_state = check_state;
    this->text_font = text_font;
    this->pos_x = pos_x;
    this->pos_y = pos_y;
    this->text_value = text_value;

    properties = choice::check_tree(id, text_value, back_color, fore_color, pos_x, pos_y, width, height,
                                    check_state, checked, text_font, text_font_align, text_size, is_text_bold,
                                    is_text_italic, is_text_underline);

    choice::show_initial(*this, text_value, pos_x, pos_y, width, height);
    set_tickmark_state(check_state);
    update_style();
    connect(this, &TickOption::stateChangedSignal, this,
            [this](int state) { run_guarded("TickOption.on_state_changed", [&] { on_state_changed(state); }); });
}

void TickOption::on_state_changed(int state) {
    const auto record = [this](bool on, const char* name) {
        properties.insert(QStringLiteral("checked"), on);
        properties.insert(QStringLiteral("checkState"), QString::fromLatin1(name));
    };
    if (state == Qt::Checked)
        record(true, "Checked");
    else if (state == Qt::Unchecked)
        record(false, "Unchecked");
    else if (state == Qt::PartiallyChecked)
        record(true, "Indeterminate");
    Q_EMIT stateChanged(state);
    update_styles();
}

bool TickOption::is_checked() const { return checkState() == Qt::Checked; }
bool TickOption::is_unchecked() const { return checkState() == Qt::Unchecked; }
bool TickOption::is_partially_checked() const { return checkState() == Qt::PartiallyChecked; }

void TickOption::update_text(const QVariant& text) {
    store(properties, QStringLiteral("text"), text);
    Q_EMIT updateTextSignal(shown_text(text));
}

QFont TickOption::create_font() const { return look_->font(properties); }

void TickOption::update_style() { Q_EMIT updateStyleSheetSignal(look_->base_style(properties)); }

void TickOption::update_styles() { choice::restyle(*this, *sink_); }

void TickOption::set_tickmark_state(const QVariant& value) {
    const Qt::CheckState state =
        equals_true(properties.at(QStringLiteral("checked"))) ? named_state(value) : Qt::Unchecked;
    Q_EMIT updateCheckStateSignal(state);
}

void TickOption::set_property(const QString& path, const QVariant& value) {
    properties.set_path(path, value);
    update_styles();
    if (apply_geometry_side_effect(*this, path)) return;
    if (path == u"text")
        Q_EMIT updateTextSignal(signal_text(value));
    else if (path == u"checked")
        set_tickmark_state(properties.at(QStringLiteral("checkState")));
    else if (path == u"checkState")
        set_tickmark_state(value);
}

QVariant TickOption::get_property(const QString& path) const { return properties.get_path(path); }

} // namespace tavix::widgets
