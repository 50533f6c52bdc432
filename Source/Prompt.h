#pragma once
// The modal message box: a text and up to two buttons. Flags: 1 Yes, 2 No,
// 4 the yes button as "Ok", 8 the no button as "Cancel". exec() answers
// Accepted for Yes / Ok; Escape and No / Cancel reject.
//
// The text is plain, never markup: every prompt's text is plain, and the
// values from outside the program that go into them (folders, the
// scrivel's path, the agent's messages) read exactly as they are.

#include "QFramelessDialog.h"

class QFrame;
class QLabel;
class QVPushButton;

class Prompt : public QFramelessDialog {
    Q_OBJECT

public:
    enum Flag { Yes = 1, No = 2, Ok = 4, Cancel = 8 };

    Prompt(const QString& text, int flags);

    QVPushButton* yesButton() const { return m_yesButton; }
    QVPushButton* noButton() const { return m_noButton; }
    QLabel* textLabel() const { return m_textLabel; }

public slots:
    void on_yesButton_clicked();
    void on_noButton_clicked();

private:
    QVPushButton* m_yesButton;
    QVPushButton* m_noButton;
    QFrame* m_frame;
    QLabel* m_textLabel;
};
