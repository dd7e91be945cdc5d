#pragma once
// The list box core widget: a QListWidget with one column of text rows, whose design state
// lives in its `properties` tree and whose row texts are kept in step under `text_items`.
// Every change it makes to the Qt widget goes through its update signals. A click on a row
// emits `itemSelected` with the row's text; QListWidget's own `clicked` (a model index) is
// what a window's `_click` handler binds to. Failures reach the caller. GUI thread only.
#include "tavix/shared/PropertyTree.h"

#include <QFont>
#include <QListWidget>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>

namespace tavix::widgets {

class UpdateSink;

class ChoiceColumn : public QListWidget {
    Q_OBJECT
public:
    // One row per entry of text_items (each must be a text), in order. The colours pass
    // through utils::color_to_rgba into the tree; `border_color` is kept as given.
    ChoiceColumn(QWidget* frame, const QVariant& id, int width, int height, int pos_x, int pos_y,
                 const QVariant& back_color, const QVariant& fore_color, const QVariantList& text_items,
                 const QString& type, const QVariant& zIndex, const QVariant& border_size,
                 const QVariant& border_color, bool border_enabled, const QVariant& bl, const QVariant& br,
                 const QVariant& tl, const QVariant& tr, bool border_radius_enabled, const QString& text_font,
                 const QVariant& text_font_align, const QVariant& text_size, bool is_text_bold,
                 bool is_text_italic, bool is_text_underline, const QVariant& rowCol = QVariant());

    // "text_items" replaces the rows (update_items) and nothing else. Any other path is
    // written, the styles rebuilt, then "width"/"height" fix the size and "posX"/"posY" move.
    void set_property(const QString& property_name, const QVariant& value);
    // "itemSelected" is the current row's text (no value without one); any other path is
    // read from the tree. KeyError "Property '<path>' not found in properties.".
    QVariant get_property(const QString& property_name) const;
    // Emits itemSelected with the item's text; runs on every click on a row. TypeError for
    // no item.
    void emit_item_selected(QListWidgetItem* item);
    // Replaces all rows and `text_items` with the entries that are texts, trimmed, and not
    // empty once trimmed. A value that is no list: std::invalid_argument "The input must be
    // a list of strings.", with rows and tree untouched.
    void update_items(const QVariant& items);

    QFont create_font() const;
    // The list widget's own base block, replacing the whole sheet.
    void update_style();
    // Appends the border and corner rules, in a block of their own, to the current sheet.
    void update_border();
    // Empty sheet, font, base block, border block.
    void update_styles();

    // --- rows and selection. Texts compare exactly, case included; the lowest row wins.
    // Misses (no such row, no current row, an empty text) do nothing. ---------------------
    // Makes row index current and reports it, even when it already was.
    void select_item(int index);
    // Appends a row with item unchanged (not trimmed) and the entry to `text_items`
    // (created when absent).
    void add_item(const QString& item);
    // Removes the current row; the widget picks the next current row.
    void remove_selected_item();
    // Makes the first row reading item_name current and reports it.
    void select_item_by_name(const QString& item_name);
    // Removes the first row reading item, clearing the current row first when it is that
    // one; the first equal entry of `text_items` goes with it.
    void remove_item(const QString& item);
    // With old_text: the first row reading it gets new_text (the empty text when absent),
    // and so does the first equal entry of `text_items` (no value when absent). Without:
    // the current row gets new_text, which is then required. No signal.
    void update_item(const std::optional<QString>& old_text = std::nullopt,
                     const std::optional<QString>& new_text = std::nullopt);

    // Constructor copies, never updated. `width_` and `height_` stand for the constructor's
    // `width` and `height`, whose names QWidget holds.
    QVariant id;
    QVariant back_color, fore_color;
    QVariantList text_items;
    QString type;
    QVariant zIndex;
    QVariant rowCol;
    int width_, height_;
    int pos_x, pos_y;

    PropertyTree properties;

Q_SIGNALS:
    void itemSelected(const QString& text);
    void updateGeometrySignal(int x, int y, int width, int height);
    void updateFontSignal(const QFont& font);
    void updateCurrentItemSignal(QListWidgetItem* item);
    void updateAddItemSignal(const QString& text);
    void updateTakeItemSignal(int row);
    void updateStyleSheetSignal(const QString& sheet);
    void updateClearSignal();
    void updateFixedSizeSignal(int width, int height);
    void updateMoveSignal(int x, int y);

private:
    // The `text_items` list, or none when the tree lacks the key; TypeError when it holds
    // something that is no list.
    std::optional<QVariantList> stored_items() const;
    // Writes the entry of `text_items` that stands for a row whose text was `text`: the
    // entry at index `at` when given and it holds that text, else the first equal entry.
    // Without a new value the entry is deleted. Nothing happens without such an entry.
    void edit_stored_item(const QString& text, std::optional<int> at, std::optional<QVariant> replacement);
    // The widget's own receiver of its sheet and font signals (a child of the widget).
    UpdateSink* sink_ = nullptr;
    // The rows update_items has emitted and not yet inserted.
    bool gathering_rows_ = false;
    QStringList gathered_rows_;
};

} // namespace tavix::widgets
