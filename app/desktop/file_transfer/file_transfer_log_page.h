// The transfer log of the selected incoming connection, the side page of a
// file-transfer client in the connection manager: one painted card per row,
// so that a log of thousands of rows costs only the rows in sight.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <functional>

class QListView;
class QStackedLayout;

namespace velmora {

class AppInstance;
class CmFileModel;
class CmFileLogRows;
struct CmFileLog;

// The shown connection's rows as a list model; one role-less row per log row.
class CmFileLogListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CmFileLogListModel(CmFileModel &model, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const CmFileLog *rowAt(int row) const;

private:
    void sync();
    QPointer<CmFileModel> model_;
    const CmFileLogRows *shown_ = nullptr;
    int count_ = 0;
};

class FileTransferLogPage : public QWidget {
    Q_OBJECT
public:
    // The log of the window's global bundle.
    explicit FileTransferLogPage(AppInstance &app, QWidget *parent = nullptr);
    QListView *list() const { return list_; }
    bool showsEmptyCard() const;
    // Cards are this tall, 5 apart.
    static constexpr int kCardHeight = 74;

private:
    CmFileLogListModel *rows_;
    QListView *list_;
    QWidget *empty_;
    QStackedLayout *stack_;
};

} // namespace velmora
