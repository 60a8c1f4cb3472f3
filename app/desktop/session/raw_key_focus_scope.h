// The keyboard focus widget of a session view: while it has the focus every
// key goes to the session's input model, Tab and Shift+Tab and shortcuts
// included, so nothing of the window acts on a key meant for the peer.
#pragma once

#include <QSet>
#include <QWidget>

#include <functional>

namespace velmora {

class InputModel;

class RawKeyFocusScope : public QWidget {
    Q_OBJECT
public:
    RawKeyFocusScope(InputModel &input, std::function<void(bool hasFocus)> onFocusChange, QWidget *child,
                     QWidget *parent = nullptr);

    QWidget *child() const { return child_; }

protected:
    bool event(QEvent *e) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void handOver(QKeyEvent &e);

    InputModel &input_;
    std::function<void(bool)> onFocusChange_;
    QWidget *child_;
    // Keys whose press reached the peer; only their releases follow, so the
    // release of a key pressed elsewhere (Enter that closed a dialog over the
    // view) never reaches the peer.
    QSet<quint32> keysDown_;
};

} // namespace velmora
