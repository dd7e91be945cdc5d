#pragma once
// The screen property surface: a main window that keeps its identifier, title, size and
// background colour in a flat property table and applies later changes through its Qt
// setters. Not the window base tavix::Screen: it binds no handlers and never shows itself.
#include "tavix/shared/PropertyTree.h"

#include <QMainWindow>
#include <QString>
#include <QVariant>
#include <functional>

namespace tavix::widgets {

class Screen : public QMainWindow {
    Q_OBJECT
public:
    // One value for the whole class; nothing in the class reads or changes it.
    static inline int last_window_shown_id = 1;

    // parent owns the window, which stays a top-level window. on_load_callback, when given,
    // runs once before the title, geometry, style sheet and table are set.
    Screen(QWidget* parent, const QVariant& id, const QString& title, int width, int height,
           const QVariant& back_color, const std::function<void()>& on_load_callback = {});

    // Construction values; no operation writes them again.
    const QVariant id;
    const QString title;
    const int width_;
    const int height_;
    const QString back_color;  // color_to_rgba of the back_color argument

    // Flat table: "id", "width", "height", "backColor", "title" and the keys added later. A
    // missing key is a plain KeyError naming it.
    PropertyTree properties;

    void set_property(const QString& property_name, const QVariant& value);
    QVariant get_property(const QString& property_name) const;
    void process_set_property(const QString& property_name, const QVariant& value);

private:
    bool _built = false;  // the table is complete (not yet while on_load_callback runs)
};

} // namespace tavix::widgets
