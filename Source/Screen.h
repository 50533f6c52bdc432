#pragma once
// The base of every page the main window shows: a widget built from a form,
// with a state number, a default button that Return and Enter click, and the
// exit-approval protocol (requestExit answers with exitApproved when the
// screen lets the program go).

#include <QWidget>

class QAbstractButton;

class Screen : public QWidget {
    Q_OBJECT

public:
    explicit Screen(int state = 0);

    // The button Return and Enter click (only while it is enabled); null for none.
    void setDefaultButton(QAbstractButton* button) { m_defaultButton = button; }
    QAbstractButton* defaultButton() const { return m_defaultButton; }
    int state() const { return m_state; }

    // Asked by the main window when the user wants to leave; the default
    // approves at once.
    virtual void requestExit();
    virtual void setState(int state);

signals:
    void exitApproved();

protected:
    // Loads the form named after the class and applies the locale fonts.
    void loadScreenForm();
    void keyPressEvent(QKeyEvent* event) override;

    int m_state;

private:
    QAbstractButton* m_defaultButton = nullptr;
};

namespace Corvana {
// What Manual does on the screens that offer it: the link sound, the
// button's hover look cleared, the product's manual in the browser.
void openManual(QWidget* manualButton);
} // namespace Corvana
