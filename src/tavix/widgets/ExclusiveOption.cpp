#include "tavix/widgets/ExclusiveOption.h"

#include "tavix/shared/values.h"
#include "tavix/widgets/choice_support_p.h"
#include "tavix/widgets/compiled_widget_p.h"

#include <limits>

namespace tavix::widgets {

using namespace compiled;

namespace {
// Held through a pointer that is never deleted: the groups must outlive every window, and no
// QObject may be left to static destruction after Qt's own globals are gone.
std::map<int, QButtonGroup*>& group_table() {
    static auto* table = new std::map<int, QButtonGroup*>();
    return *table;
}

// The table key a stored group id names: a whole number in int range (true and false as 1
// and 0, as the key lookup of the generated programs' language has it).
std::optional<int> group_key(const QVariant& group_id) {
    if (is_bool(group_id)) return group_id.toBool() ? 1 : 0;
    if (!is_whole(group_id)) return std::nullopt;
    const qint64 n = group_id.toLongLong();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
    return int(n);
}

const QString radio_group_key = QStringLiteral("radioGroupId");
} // namespace

// ---- OptionDotGroupManager ------------------------------------------------------------------

QButtonGroup* OptionDotGroupManager::get_group(int group_id) {
    auto& table = group_table();
    auto it = table.find(group_id);
    if (it == table.end()) {
        it = table.emplace(group_id, new QButtonGroup()).first;
        it->second->setExclusive(true);
    }
    return it->second;
}

void OptionDotGroupManager::enforce_single_check(const QVariant& group_id, QAbstractButton* checked_button) {
    const std::optional<int> key = group_key(group_id);
    if (!key) return;
    const auto it = group_table().find(*key);
    if (it == group_table().end()) return;
    for (QAbstractButton* button : it->second->buttons())
        if (button != checked_button) button->setChecked(false);
}

const std::map<int, QButtonGroup*>& OptionDotGroupManager::_groups() { return group_table(); }

// ---- ExclusiveOption ------------------------------------------------------------------------

ExclusiveOption::ExclusiveOption(QWidget* win, const QVariant& id, const QString& text_value,
                                 const QVariant& back_color, const QVariant& fore_color, int pos_x, int pos_y,
                                 int width, int height, const QVariant& check_state, bool checked,
                                 const QString& text_font, const QVariant& text_font_align,
                                 const QVariant& text_size, bool is_text_bold, bool is_text_italic,
                                 bool is_text_underline, int radioGroupId)
    : QRadioButton(win) {
    sink_ = connect_update_signals(this);
    look_ = new LookMemo(this);
    connect(this, &ExclusiveOption::updateCheckStateSignal, this, &ExclusiveOption::setCheckState);
    connect(this, &ExclusiveOption::updateGroupIdSignal, this, [this](int group_id) { setGroupId(group_id); });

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
    properties.insert(radio_group_key, qint64(radioGroupId));

    choice::show_initial(*this, text_value, pos_x, pos_y, width, height);
    update_style();
    // In its group before its first check state, so that a checked newcomer unchecks the
    // group's checked member; toggled is connected last, so this state is not reported.
    Q_EMIT updateGroupIdSignal(signal_int(properties.at(radio_group_key)));
    Q_EMIT updateCheckStateSignal(checked);
    connect(this, &QAbstractButton::toggled, this,
            [this](bool state) { run_guarded("ExclusiveOption.handle_checked", [&] { handle_checked(state); }); });
}

void ExclusiveOption::setGroupId(std::optional<int> group_id) {
    if (button_group) button_group->removeButton(this);
    const QVariant stored = group_id ? QVariant(qint64(*group_id)) : QVariant();
    properties.insert(radio_group_key, stored);
    if (group_id) {
        button_group = OptionDotGroupManager::get_group(*group_id);
        button_group->addButton(this);
    }
    if (isChecked()) OptionDotGroupManager::enforce_single_check(stored, this);
}

void ExclusiveOption::setCheckState(bool checked) {
    setChecked(checked);
    const QVariant group_id = properties.at(radio_group_key);
    if (!is_none(group_id) && checked) OptionDotGroupManager::enforce_single_check(group_id, this);
}

void ExclusiveOption::handle_checked(bool) {
    const QVariant group_id = properties.at(radio_group_key);
    if (!is_none(group_id) && isChecked()) OptionDotGroupManager::enforce_single_check(group_id, this);
    properties.insert(QStringLiteral("checked"), isChecked());
    Q_EMIT toggledSignal(isChecked());
}

void ExclusiveOption::update_text(const QVariant& text) {
    store(properties, QStringLiteral("text"), text);
    Q_EMIT updateTextSignal(shown_text(text));
}

QFont ExclusiveOption::create_font() const { return look_->font(properties); }

void ExclusiveOption::update_style() { Q_EMIT updateStyleSheetSignal(look_->base_style(properties)); }

void ExclusiveOption::update_styles() { choice::restyle(*this, *sink_); }

void ExclusiveOption::set_property(const QString& property_name, const QVariant& value) {
    properties.set_path(property_name, value);
    update_styles();
    if (apply_geometry_side_effect(*this, property_name)) return;
    if (property_name == u"text") {
        update_text(value);
    } else if (property_name == u"checked") {
        Q_EMIT updateCheckStateSignal(signal_bool(value));
    } else if (property_name == radio_group_key) {
        Q_EMIT updateGroupIdSignal(signal_int(value));
    }
}

QVariant ExclusiveOption::get_property(const QString& property_name) const {
    return properties.get_path(property_name);
}

} // namespace tavix::widgets
