#pragma once
// The welcome page of a game that is not installed: Install, Manual, Exit.

#include "Screen.h"

class QVPushButton;

class InstallScreen : public Screen {
    Q_OBJECT

public:
    InstallScreen();

    QVPushButton* installButton() const { return m_installButton; }
    QVPushButton* manualButton() const { return m_manualButton; }

signals:
    void userRequestedInstall();
    void userRequestedExit();

public slots:
    void on_installButton_clicked();
    void on_manualButton_clicked();
    void on_exitButton_clicked();
    // A failed install setup lets the user try again.
    void onInstallSetupError();

private:
    QVPushButton* m_installButton;
    QVPushButton* m_manualButton;
};

