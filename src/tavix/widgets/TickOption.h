#pragma once
// The tri-state check box core widget. Its design state lives in its `properties` tree; the
// `checked` entry is a master switch (not true: unchecked) and the `checkState` name chooses
// among checked, unchecked and partially checked. The box's live state is Qt's own: a user's
// click changes it without touching the tree. Failures reach the caller.
//
// The first check box made in the process sets the resource directory to "resources".
#include "tavix/shared/PropertyTree.h"

#include <QCheckBox>
#include <QFont>
#include <QString>
#include <QVariant>

namespace tavix::widgets {

class UpdateSink;
namespace compiled {
class LookMemo;
}

class TickOption : public QCheckBox {
    Q_OBJECT
public:
    TickOption(QWidget* win, const QVariant& id, const QString& text_value, const QVariant& back_color,
               const QVariant& fore_color, int pos_x, int pos_y, int width, int height, const QVariant& check_state,
               bool checked, const QString& text_font, const QVariant& text_font_align, const QVariant& text_size,
               bool is_text_bold, bool is_text_italic, bool is_text_underline);

    // Records a Qt check state in `checked` and `checkState` (Checked: true, "Checked";
    // Unchecked: false, "Unchecked"; PartiallyChecked: true, "Indeterminate"; anything else:
    // neither), emits Qt's stateChanged(state) and restyles. Leaves the box's state alone.
    void on_state_changed(int state);
    // What the box shows now (Qt's check state), not the tree.
    bool is_checked() const;
    bool is_unchecked() const;
    bool is_partially_checked() const;
    void update_text(const QVariant& text);
    QFont create_font() const;
    void update_style();
    void update_styles();
    // Applies the state that a check-state name gives (upper-cased: "CHECKED", "UNCHECKED",
    // "INDETERMINATE"; any other text: unchecked) while the `checked` entry equals true, and
    // unchecked otherwise, without looking at value. A name that is no text, when looked at,
    // is a TypeError. Writes nothing into the tree.
    void set_tickmark_state(const QVariant& value);
    // Writes value at the "/" path, restyles, then applies the path's side effect. A value of
    // the wrong kind for its update signal stays stored and raises TypeError.
    void set_property(const QString& path, const QVariant& value);
    // The value at the path; a table is returned live. KeyError "Property '<path>' not
    // found in properties." for a missing entry, TypeError through a value that is no table.
    QVariant get_property(const QString& path) const;

    PropertyTree properties;

    // Constructor copies, never updated (the tree holds the live values).
    QVariant id;
    bool checked;
    QVariant check_state;
    QString text_font;
    int pos_x, pos_y;
    QString text_value;

Q_SIGNALS:
    // Input: emitting it passes a Qt check state to on_state_changed.
    void stateChangedSignal(int state);
    void updateTextSignal(const QString& text);
    void updateStyleSheetSignal(const QString& sheet);
    void updateFontSignal(const QFont& font);
    void updateFixedSizeSignal(int width, int height);
    void updateGeometrySignal(int x, int y, int width, int height);
    // A Qt check state (Qt::CheckState as int).
    void updateCheckStateSignal(int state);
    void updateMoveSignal(int x, int y);

private:
    // The widget's own receiver of its sheet and font signals (a child of the widget).
    UpdateSink* sink_ = nullptr;
    // What the restyle built last, kept with what it was built from (a child of the widget).
    compiled::LookMemo* look_ = nullptr;
};

} // namespace tavix::widgets
