// The view of one terminal tab: draws the emulator's buffer in the terminal
// colours, sends keys and input-method text through the emulator's encoder,
// and splits the pointer between the remote program (mouse reports while it
// tracks the mouse) and the local selection, copy, paste and scrolling
// through saved lines.
#pragma once

#include "models/terminal_model.h"
#include "models/terminal_mouse_drag_reporter.h"
#include "models/terminal_mouse_handler.h"
#include "models/terminal_scroll_controller.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QMarginsF>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class VelmoraTerminal;

// The colours of a terminal view (ARGB).
struct TerminalTheme {
    QRgb cursor = 0xAAAEAFADu, selection = 0xAAAEAFADu;
    QRgb foreground = 0xFFCCCCCCu, background = 0xFF1E1E1Eu;
    // black, red, green, yellow, blue, magenta, cyan, white, then the bright ones.
    std::array<QRgb, 16> palette{0xFF000000u, 0xFFCD3131u, 0xFF0DBC79u, 0xFFE5E510u, 0xFF2472C8u, 0xFFBC3FBCu,
                                 0xFF11A8CDu, 0xFFE5E5E5u, 0xFF666666u, 0xFFF14C4Cu, 0xFF23D18Bu, 0xFFF5F543u,
                                 0xFF3B8EEAu, 0xFFD670D6u, 0xFF29B8DBu, 0xFFFFFFFFu};
    QRgb searchHitBackground = 0xFFFFFF2Bu, searchHitBackgroundCurrent = 0xFF31FF26u, searchHitForeground = 0xFF000000u;
};

// Size 13, line height 1.2, "monospace" and its fallbacks.
QFont terminalFont();
constexpr double kTerminalLineHeight = 1.2;

class TerminalMouseInteraction : public QWidget, public TerminalDragView {
    Q_OBJECT
public:
    static constexpr int kAutoScrollIntervalMs = 50;
    static constexpr int kFrameIntervalMs = 16;

    TerminalMouseInteraction(VelmoraTerminal &terminal, TerminalController &controller, QWidget *parent = nullptr);
    ~TerminalMouseInteraction() override;

    VelmoraTerminal &terminal() const { return *terminal_; }
    TerminalController &controller() const { return *controller_; }
    TerminalScrollController &scrollController() { return *scroll_; }
    const TerminalTheme &theme() const { return theme_; }

    void setPadding(const QMarginsF &padding);
    QMarginsF padding() const { return padding_; }
    // The right button's action (copy or paste) while no program tracks it.
    std::function<void()> secondaryTapAction;
    // A paste of the component's paste shortcut.
    std::function<void(const QString &)> pasteAction;

    QSizeF cellSize() const { return cell_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    // The screen cell under a view position, clamped to the screen.
    QPoint cellAt(QPointF position) const override;
    // The buffer cell under a view position (the shown lines), clamped.
    TerminalCellPos bufferCellAt(QPointF position) const;
    bool autoScrolling() const { return autoScrollTimer_.isActive(); }

    void copySelection();
    void pasteClipboard();
    void selectAll();
    // The desktop's primary selection: set by every selection made here,
    // pasted by the middle button while no program tracks the mouse.
    void publishSelection();
    void pastePrimarySelection();

    // Rows drawn by the last paint and over the view's life, and paints.
    const std::vector<int> &lastPaintedRows() const { return lastPaintedRows_; }
    qint64 paintedRowsTotal() const { return paintedRowsTotal_; }
    qint64 paints() const { return paints_; }

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    void layOut();
    void onDamage(int first, int end);
    void flushFrame();
    void markAllDirty();
    QRectF rowRect(int viewRow) const;
    void paintRow(QPainter &p, int viewRow);
    TerminalPointerEvent pointerEvent(const QMouseEvent *e) const;
    std::optional<QPoint> cellAtLastPointer() const;
    bool reportButton(const QMouseEvent *e, bool pressed);
    void typed();
    // Selection drag with auto-scroll past the view's edges.
    void startSelectionDrag(QPointF local);
    void endSelectionDrag();
    void setDirection(int direction);
    void scrollSelection(bool withoutScrolling = false);
    void selectWordAt(QPointF local);
    void selectLineAt(QPointF local);

    VelmoraTerminal *terminal_;
    TerminalController *controller_;
    std::unique_ptr<TerminalScrollController> scroll_;
    std::shared_ptr<WheelButtonFixMouseHandler> mouseHandler_;
    std::shared_ptr<TerminalMouseHandler> previousMouseHandler_;
    TerminalMouseDragReporter reporter_;
    TerminalTheme theme_;
    QFont font_, boldFont_, italicFont_, boldItalicFont_;
    QSizeF cell_;
    QMarginsF padding_{5, 2, 5, 2};
    int columns_ = 0, rows_ = 0;

    std::optional<QPointF> lastPointerPosition_; // global
    std::optional<int> selectionPointer_;
    std::optional<TerminalCellPos> selectionAnchor_;
    int selectionBuffer_ = 0; // the terminal's buffer switch count at the drag's start
    QPointF lastLocalPosition_;
    QTimer autoScrollTimer_;
    bool autoScrolled_ = false;
    int scrollDirection_ = 0;
    bool primaryPressed_ = false;
    QElapsedTimer lastDoubleClick_;
    int wheelRemainder_ = 0;

    std::vector<bool> dirtyRows_; // view rows to draw anew at the next frame
    QTimer frameTimer_;
    int shownTopLine_ = -1;
    std::vector<int> lastPaintedRows_;
    qint64 paintedRowsTotal_ = 0, paints_ = 0;
};

} // namespace velmora
