// The portal's first question: connect with a remote ID and password
// (trial, no member account) or sign in as a member.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

namespace velmora {

enum class OrvoEntry { trial, member };

// "trial" or "member", as the entry option stores it.
QString orvoEntryName(OrvoEntry entry);

class OrvoEntryChoice : public QWidget {
    Q_OBJECT
public:
    explicit OrvoEntryChoice(std::function<void(OrvoEntry)> onChoose, QWidget *parent = nullptr);
    QAbstractButton *card(OrvoEntry entry) const { return entry == OrvoEntry::trial ? trial_ : member_; }

private:
    std::function<void(OrvoEntry)> onChoose_;
    QAbstractButton *trial_;
    QAbstractButton *member_;
};

} // namespace velmora
