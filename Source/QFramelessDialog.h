#pragma once
// The base of every dialog of the launcher: borderless and translucent,
// moved by dragging it anywhere, kept reachable on the screen after a drag,
// carrying the current product's icon, and handing Ctrl+M / Ctrl+S to the
// main window. A non-modal dialog with a parent opens centred over it and
// then lives as a parentless window.

#include <QDialog>
#include <QPoint>

class QFramelessDialog : public QDialog {
    Q_OBJECT

public:
    // A null parent means the main window (Corvana::mainWindow()).
    explicit QFramelessDialog(QWidget* parent = nullptr);

    void setVisible(bool visible) override;
    bool isDragging() const { return m_dragging; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPoint m_dragOffset;
    bool m_dragging = false;
};
