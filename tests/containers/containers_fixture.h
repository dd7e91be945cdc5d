#pragma once
// Fixtures for the container widget tests: a parent window, a watch on restacking, and a
// check of error kinds and texts.
#include "tavix/shared/PropertyTree.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QSet>
#include <QWidget>
#include <gtest/gtest.h>
#include <functional>
#include <string>

namespace tavix::test {

// A top-level parent. Shown when asked: raising a child only shows on a window that Qt has
// created and that has another child.
class ParentWindow : public QWidget {
public:
    explicit ParentWindow(bool shown = false) {
        resize(400, 300);
        if (shown) {
            (new QWidget(this))->hide();
            show();
        }
    }
};

// Records every widget that receives a ZOrderChange event (what QWidget::raise sends when it
// acts) while alive.
class RaiseWatch : public QObject {
public:
    RaiseWatch() { qApp->installEventFilter(this); }
    ~RaiseWatch() override { qApp->removeEventFilter(this); }
    // Addresses are reused: clear before each widget is made.
    bool raised(const QObject* o) const { return seen_.contains(o); }
    void clear() { seen_.clear(); }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::ZOrderChange) seen_.insert(o);
        return false;
    }

private:
    QSet<const QObject*> seen_;
};

// Runs fn and expects an exception of type E whose what() is text.
template <class E>
void expect_error(const std::function<void()>& fn, const std::string& text) {
    try {
        fn();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), text);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception kind: " << e.what();
    }
}

inline PropertyTree tree(const QVariant& v) { return PropertyTree::from_variant(v); }

} // namespace tavix::test
