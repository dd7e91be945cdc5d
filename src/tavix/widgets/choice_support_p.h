#pragma once
// What the radio button and the check box share: the tree they start from, their first
// emissions and their restyle. Compiled into the widget_support helper library.
#include "tavix/shared/PropertyTree.h"
#include "tavix/widgets/compiled_widget_p.h"

#include <QString>
#include <QVariant>

namespace tavix::widgets::choice {

// The tree, keys in order: id, width, height, backColor, posX, posY, checkState, checked,
// the inert image entries (image table, background, bgImageName), textFont, text, foreColor.
// Every value is stored as given; whole numbers as qint64.
PropertyTree check_tree(const QVariant& id, const QString& text_value, const QVariant& back_color,
                        const QVariant& fore_color, int pos_x, int pos_y, int width, int height,
                        const QVariant& check_state, bool checked, const QString& text_font,
                        const QVariant& text_font_align, const QVariant& text_size, bool is_text_bold,
                        bool is_text_italic, bool is_text_underline);

// The first emissions once the tree is built: font, text, fixed size, then geometry.
template <class W>
void show_initial(W& w, const QString& text, int pos_x, int pos_y, int width, int height) {
    Q_EMIT w.updateFontSignal(w.create_font());
    Q_EMIT w.updateTextSignal(text);
    Q_EMIT w.updateFixedSizeSignal(width, height);
    Q_EMIT w.updateGeometrySignal(pos_x, pos_y, width, height);
}

// The restyle: the sheet cleared, the font from the tree, then the base style.
template <class W>
void restyle(W& w, UpdateSink& sink) {
    compiled::restyle_without_border(w, sink);
}

} // namespace tavix::widgets::choice
