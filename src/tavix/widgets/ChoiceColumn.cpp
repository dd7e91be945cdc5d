#include "tavix/widgets/ChoiceColumn.h"

#include "tavix/shared/errors.h"
#include "tavix/shared/utils.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/compiled_widget_p.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tavix::widgets {

using namespace compiled;

namespace {
const QString items_key = QStringLiteral("text_items");

bool reads(const QVariant& entry, const QString& text) { return is_text(entry) && entry.toString() == text; }

// The text a QVariant holds, read in place; only for a value that is_text.
const QString& text_of(const QVariant& text) { return *static_cast<const QString*>(text.constData()); }

int first_equal(const QVariantList& items, const QString& text) {
    for (int i = 0; i < items.size(); ++i)
        if (reads(items[i], text)) return i;
    return -1;
}
} // namespace

ChoiceColumn::ChoiceColumn(QWidget* frame, const QVariant& id, int width, int height, int pos_x, int pos_y,
                           const QVariant& back_color, const QVariant& fore_color, const QVariantList& text_items,
                           const QString& type, const QVariant& zIndex, const QVariant& border_size,
                           const QVariant& border_color, bool border_enabled, const QVariant& bl, const QVariant& br,
                           const QVariant& tl, const QVariant& tr, bool border_radius_enabled,
                           const QString& text_font, const QVariant& text_font_align, const QVariant& text_size,
                           bool is_text_bold, bool is_text_italic, bool is_text_underline, const QVariant& rowCol)
    : QListWidget(frame) {
    sink_ = connect_update_signals(this);
    connect(this, &ChoiceColumn::updateCurrentItemSignal, this, qOverload<QListWidgetItem*>(&QListWidget::setCurrentItem));
    // Within update_items the rows are gathered and inserted together, with one set of model
    // notifications; any other row goes in at once.
    connect(this, &ChoiceColumn::updateAddItemSignal, this, [this](const QString& text) {
        if (gathering_rows_)
            gathered_rows_.append(text);
        else
            addItem(text);
    });
    // QListWidget::takeItem hands the row over to the caller; nobody else holds it.
    connect(this, &ChoiceColumn::updateTakeItemSignal, this, [this](int row) { delete takeItem(row); });
    connect(this, &ChoiceColumn::updateClearSignal, this, &QListWidget::clear);

    this->id = id;
    this->back_color = back_color;
    this->fore_color = fore_color;
    this->text_items = text_items;
    this->type = type;
    this->zIndex = zIndex;
    this->rowCol = rowCol;
    this->width_ = width;
    this->height_ = height;
    this->pos_x = pos_x;
    this->pos_y = pos_y;

    const QString back = utils::color_to_rgba(back_color);
    const QString fore = utils::color_to_rgba(fore_color);

    properties = leading_entries(id, width, height, back, pos_x, pos_y);
    properties.insert(QStringLiteral("border"), border_table(bl, br, tl, tr, border_radius_enabled, border_enabled,
                                                             border_size, border_color));
    properties.insert(QStringLiteral("textFont"), font_table(is_text_bold, is_text_italic, is_text_underline, text_size,
                                                             text_font, text_font_align));
    properties.insert(QStringLiteral("foreColor"), fore);
    properties.insert(items_key, text_items);

    for (const QVariant& entry : text_items) {
        if (!is_text(entry))
            throw TypeError("a list row must be a text, not '" + kind_name(entry).toStdString() + "'");
        addItem(entry.toString());
    }

    Q_EMIT updateGeometrySignal(pos_x, pos_y, width, height);
    Q_EMIT updateFontSignal(create_font());
    {
        const UpdateSink::Batch batch(*sink_);
        update_style();
        update_border();
    }
    connect(this, &QListWidget::itemClicked, this, &ChoiceColumn::emit_item_selected);
}

void ChoiceColumn::set_property(const QString& property_name, const QVariant& value) {
    if (property_name == items_key) {
        update_items(value);
        return;
    }
    properties.set_path(property_name, value);
    update_styles();
    apply_geometry_side_effect(*this, property_name);
}

QVariant ChoiceColumn::get_property(const QString& property_name) const {
    if (property_name == u"itemSelected") {
        const QListWidgetItem* current = currentItem();
        return current ? QVariant(current->text()) : QVariant();
    }
    return properties.get_path(property_name);
}

void ChoiceColumn::emit_item_selected(QListWidgetItem* item) {
    if (!item) throw TypeError("emit_item_selected needs a row, not None");
    Q_EMIT itemSelected(item->text());
}

void ChoiceColumn::update_items(const QVariant& items) {
    // Checked before the rows go, so a refused value leaves what is shown.
    if (!is_list(items)) throw std::invalid_argument("The input must be a list of strings.");
    // Texts that need no trimming and no dropping (the usual case) are kept as given: the same
    // list, shared, and no row text is copied.
    const QVariantList given = items.toList();
    const bool as_given = std::all_of(given.cbegin(), given.cend(), [](const QVariant& entry) {
        if (!is_text(entry)) return false;
        const QString& text = text_of(entry);
        return !text.isEmpty() && !text.front().isSpace() && !text.back().isSpace();
    });
    QVariantList kept = given;
    if (!as_given) {
        kept.clear();
        for (const QVariant& entry : given) {
            if (!is_text(entry)) continue;
            const QString text = entry.toString().trimmed();
            if (!text.isEmpty()) kept.append(text);
        }
    }
    Q_EMIT updateClearSignal();
    properties.insert(items_key, kept);
    struct Gathering {
        ChoiceColumn& column;
        Gathering(ChoiceColumn& c, int rows) : column(c) {
            column.gathered_rows_.clear();
            column.gathered_rows_.reserve(rows);
            column.gathering_rows_ = true;
        }
        ~Gathering() {
            column.gathering_rows_ = false;
            column.addItems(std::exchange(column.gathered_rows_, QStringList()));
        }
    } gathering(*this, kept.size());
    // A row signal that only the list's own receiver hears is not sent through Qt: the row
    // goes straight to the gathered ones, as that receiver would put it. Any other receiver
    // (one of the program's, a spy) gets every row as before.
    if (receivers(SIGNAL(updateAddItemSignal(QString))) <= 1) {
        for (const QVariant& row : std::as_const(kept)) gathered_rows_.append(text_of(row));
        return;
    }
    for (const QVariant& row : std::as_const(kept)) Q_EMIT updateAddItemSignal(text_of(row));
}

QFont ChoiceColumn::create_font() const { return make_font(properties); }

void ChoiceColumn::update_style() { Q_EMIT updateStyleSheetSignal(list_base_style(properties)); }

void ChoiceColumn::update_border() {
    const QString rules = list_border_rules(properties);
    Q_EMIT updateStyleSheetSignal(sink_->sheet() + rules);
}

void ChoiceColumn::update_styles() { restyle(*this, *sink_); }

void ChoiceColumn::select_item(int index) {
    if (index < 0 || index >= count()) return;
    QListWidgetItem* target = item(index);
    Q_EMIT updateCurrentItemSignal(target);
    emit_item_selected(target);
}

void ChoiceColumn::add_item(const QString& item) {
    if (item.isEmpty()) return;
    Q_EMIT updateAddItemSignal(item);
    QVariantList items = stored_items().value_or(QVariantList());
    items.append(item);
    properties.insert(items_key, items);
}

void ChoiceColumn::remove_selected_item() {
    QListWidgetItem* current = currentItem();
    if (!current) return;
    const QString text = current->text();
    const int at = row(current);
    Q_EMIT updateTakeItemSignal(at);
    edit_stored_item(text, at, std::nullopt);
}

void ChoiceColumn::select_item_by_name(const QString& item_name) {
    const int rows = count();
    for (int i = 0; i < rows; ++i) {
        QListWidgetItem* candidate = item(i);
        if (candidate->text() != item_name) continue;
        Q_EMIT updateCurrentItemSignal(candidate);
        emit_item_selected(candidate);
        return;
    }
}

void ChoiceColumn::remove_item(const QString& item) {
    if (item.isEmpty()) return;
    const QList<QListWidgetItem*> found = findItems(item, Qt::MatchExactly);
    if (found.isEmpty()) return;
    QListWidgetItem* target = found.first();
    if (currentItem() == target) Q_EMIT updateCurrentItemSignal(nullptr);
    Q_EMIT updateTakeItemSignal(row(target));
    edit_stored_item(item, std::nullopt, std::nullopt);
}

void ChoiceColumn::update_item(const std::optional<QString>& old_text, const std::optional<QString>& new_text) {
    const QVariant replacement = new_text ? QVariant(*new_text) : QVariant();
    if (old_text) {
        const QList<QListWidgetItem*> found = findItems(*old_text, Qt::MatchExactly);
        if (found.isEmpty()) return;
        found.first()->setText(new_text.value_or(QString()));
        edit_stored_item(*old_text, std::nullopt, replacement);
        return;
    }
    QListWidgetItem* current = currentItem();
    if (!current || !new_text) return;
    const QString previous = current->text();
    current->setText(*new_text);
    edit_stored_item(previous, row(current), replacement);
}

std::optional<QVariantList> ChoiceColumn::stored_items() const {
    if (!properties.contains(items_key)) return std::nullopt;
    const QVariant stored = properties.at(items_key);
    if (!is_list(stored))
        throw TypeError("'" + kind_name(stored).toStdString() + "' object under 'text_items' is not a list");
    return stored.toList();
}

void ChoiceColumn::edit_stored_item(const QString& text, std::optional<int> at,
                                    std::optional<QVariant> replacement) {
    std::optional<QVariantList> items = stored_items();
    if (!items) return;
    // When rows repeat, the entry at the row's own position keeps the list matching the rows.
    const int index = at && *at < items->size() && reads((*items)[*at], text) ? *at : first_equal(*items, text);
    if (index < 0) return;
    if (replacement)
        (*items)[index] = *replacement;
    else
        items->removeAt(index);
    properties.insert(items_key, *items);
}

} // namespace tavix::widgets
