#pragma once
// The page of an installed game: Play, Manual, Exit (its Install button is
// kept hidden; nothing here asks for an uninstall).

#include "Screen.h"

class QVPushButton;

class ReinstallScreen : public Screen {
    Q_OBJECT

public:
    ReinstallScreen();

    QVPushButton* playButton() const { return m_playButton; }
    QVPushButton* installButton() const { return m_installButton; }
    QVPushButton* manualButton() const { return m_manualButton; }

signals:
    void userRequestedPlay();
    void userRequestedInstall();
    void userRequestedUninstall();
    void userRequestedExit();

public slots:
    void on_playButton_clicked();
    void on_manualButton_clicked();
    void on_installButton_clicked();
    void on_exitButton_clicked();

private:
    QVPushButton* m_installButton;
    QVPushButton* m_manualButton;
    QVPushButton* m_playButton;
};
