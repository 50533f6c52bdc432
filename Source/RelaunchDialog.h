#pragma once
// Tells that an update of the launcher itself is required (critical) or
// available, and offers a restart. Escape does not dismiss it.

#include "QFramelessDialog.h"

class QLabel;
class QVPushButton;

class RelaunchDialog : public QFramelessDialog {
    Q_OBJECT

public:
    explicit RelaunchDialog(QWidget* parent = nullptr);

    void setCritical(bool critical);

    QLabel* titleBar() const { return m_titleBar; }
    QLabel* criticalText() const { return m_criticalText; }
    QLabel* relaunchText() const { return m_relaunchText; }
    QVPushButton* relaunchButton() const { return m_relaunchButton; }
    QVPushButton* skipButton() const { return m_skipButton; }

signals:
    void on_relaunchButton_clicked();
    void on_skipButton_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_titleBar;
    QLabel* m_criticalText;
    QLabel* m_relaunchText;
    QVPushButton* m_relaunchButton;
    QVPushButton* m_skipButton;
};
