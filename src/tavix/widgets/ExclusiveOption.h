#pragma once
// The radio button core widget and its process-wide exclusive groups. Radio buttons that carry
// the same group id form one exclusive group, whichever window they sit in. The widget's
// whole design state lives in its `properties` tree; text, sheet, font, size, position, check
// state and group reach Qt through the update signals. Failures reach the caller.
#include "tavix/shared/PropertyTree.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFont>
#include <QRadioButton>
#include <QString>
#include <QVariant>
#include <map>
#include <optional>

namespace tavix::widgets {

class UpdateSink;
namespace compiled {
class LookMemo;
}

// The exclusive button groups by group id, one table for the process (GUI thread only). A
// group is made on the first use of its id, without parent and exclusive, and is never
// removed or destroyed: it outlives every button and window that used it.
class OptionDotGroupManager {
public:
    OptionDotGroupManager() = delete;

    // The group of group_id, made on its first use.
    static QButtonGroup* get_group(int group_id);
    // Unchecks every member of the group except checked_button. An id that has no group yet
    // (or is no whole number) does nothing and makes no group.
    static void enforce_single_check(const QVariant& group_id, QAbstractButton* checked_button);
    // The table, for inspection.
    static const std::map<int, QButtonGroup*>& _groups();
};

class ExclusiveOption : public QRadioButton {
    Q_OBJECT
public:
    ExclusiveOption(QWidget* win, const QVariant& id, const QString& text_value, const QVariant& back_color,
                    const QVariant& fore_color, int pos_x, int pos_y, int width, int height,
                    const QVariant& check_state, bool checked, const QString& text_font,
                    const QVariant& text_font_align, const QVariant& text_size, bool is_text_bold,
                    bool is_text_italic, bool is_text_underline, int radioGroupId);

    // Leaves the current group and joins the group of group_id (none: no group, and Qt's
    // automatic exclusivity with the parent's ungrouped radio buttons applies). A checked
    // widget then unchecks the other members of its new group.
    void setGroupId(std::optional<int> group_id);
    // Checks or unchecks the widget; Qt refuses to uncheck the checked member of a group.
    // Does not write `checked`: handle_checked does when the state changes.
    void setCheckState(bool checked);
    // Runs on every change of the checked state (connected to Qt's toggled): enforces the
    // group, stores the state as `checked` and emits toggledSignal. The argument is not used.
    void handle_checked(bool checked);
    void update_text(const QVariant& text);
    QFont create_font() const;
    void update_style();
    void update_styles();
    // Writes value at the "/" path, restyles, then applies the path's side effect. A value of
    // the wrong kind for its update signal stays stored and raises TypeError.
    void set_property(const QString& property_name, const QVariant& value);
    // The value at the path; a table is returned live. KeyError "Property '<path>' not
    // found in properties." for a missing entry, TypeError through a value that is no table.
    QVariant get_property(const QString& property_name) const;

    PropertyTree properties;
    // The group the widget was last added to; null until it first joins one.
    QButtonGroup* button_group = nullptr;

    // Constructor copies, never updated (the tree holds the live values).
    QVariant id;
    bool checked;
    QVariant check_state;
    QString text_font;
    int pos_x, pos_y;
    QString text_value;

Q_SIGNALS:
    void toggledSignal(bool checked);
    void updateFontSignal(const QFont& font);
    void updateTextSignal(const QString& text);
    void updateFixedSizeSignal(int width, int height);
    void updateGeometrySignal(int x, int y, int width, int height);
    void updateStyleSheetSignal(const QString& sheet);
    void updateCheckStateSignal(bool checked);
    void updateGroupIdSignal(int group_id);
    void updateMoveSignal(int x, int y);

private:
    // The widget's own receiver of its sheet and font signals (a child of the widget).
    UpdateSink* sink_ = nullptr;
    // What the restyle built last, kept with what it was built from (a child of the widget).
    compiled::LookMemo* look_ = nullptr;
};

} // namespace tavix::widgets
