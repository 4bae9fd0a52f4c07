#pragma once

#include <QTabBar>
#include <QTabWidget>

namespace kv {

// The tab bar of PageTabs; a class of its own so that its accessible
// interface is asked for by its class name.
class PageTabBar final : public QTabBar {
    Q_OBJECT
public:
    using QTabBar::QTabBar;
};

// A tab widget whose hidden tabs are out of reach for everyone: the keys and
// the wheel of QTabBar already pass over a hidden, disabled tab, and the
// accessibility tree (a screen reader's page tabs) leaves it out too, where
// Qt's own would still list it as a page tab an operator could go to.
class PageTabs final : public QTabWidget {
    Q_OBJECT
public:
    explicit PageTabs(QWidget* parent = nullptr);
};

} // namespace kv
