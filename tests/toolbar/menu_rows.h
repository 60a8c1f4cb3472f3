// What an open toolbar menu shows, row by row, once its slots have their
// values; and a click on a row as the user gives it.
#pragma once

#include "desktop/toolbar/display_menu.h"
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "support/test_support.h"

#include <QLabel>
#include <QTest>

#include <algorithm>
#include <vector>

namespace velmora::testing {

using toolbar::MenuEntryRow;
using toolbar::ToolbarMenu;
using velmora::FutureSlot;

// What one row of an open menu shows.
struct Row {
    QString label;
    bool enabled = true;
    bool selected = false; // radio chosen or check on
    MenuEntryRow *widget = nullptr;
};

inline QString rowLabel(MenuEntryRow *r) {
    if (auto *l = qobject_cast<QLabel *>(r->child())) return l->text();
    // A composed face (an indented label, an icon and a text): its first text.
    if (r->child())
        for (auto *l : r->child()->findChildren<QLabel *>())
            if (!l->text().isEmpty()) return l->text();
    return {};
}

// The menu's rows top to bottom, once every slot has its values.
inline std::vector<Row> rowsOf(ToolbarMenu *menu) {
    settleUntil([&] {
        for (auto *s : menu->findChildren<FutureSlot *>())
            if (!s->done()) return false;
        return true;
    });
    settleFor(30);
    std::vector<Row> rows;
    for (auto *r : menu->findChildren<MenuEntryRow *>()) {
        if (!r->isVisibleTo(menu)) continue;
        Row row{rowLabel(r), r->isEntryEnabled(), false, r};
        if (auto *radio = dynamic_cast<toolbar::RdoMenuButtonBase *>(r)) row.selected = radio->selected();
        if (auto *check = dynamic_cast<toolbar::CkbMenuButton *>(r)) row.selected = check->value();
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [menu](const Row &a, const Row &b) {
        return a.widget->mapTo(menu, QPoint()).y() < b.widget->mapTo(menu, QPoint()).y();
    });
    return rows;
}

inline QStringList labels(const std::vector<Row> &rows) {
    QStringList out;
    for (const auto &r : rows) out << r.label;
    return out;
}

inline const Row *find(const std::vector<Row> &rows, const QString &label) {
    for (const auto &r : rows)
        if (r.label == label) return &r;
    return nullptr;
}

inline void click(QWidget *w) {
    QTest::mousePress(w, Qt::LeftButton, {}, w->rect().center());
    QTest::mouseRelease(w, Qt::LeftButton, {}, w->rect().center());
}

} // namespace velmora::testing
