#include "InstallScreen.h"

#include "QVPushButton.h"

InstallScreen::InstallScreen() : Screen(0) {
    loadScreenForm();
    m_installButton = findChild<QVPushButton*>(QStringLiteral("installButton"));
    m_manualButton = findChild<QVPushButton*>(QStringLiteral("manualButton"));
    m_installButton->disableLinkSound();
    m_manualButton->disableLinkSound();
    setDefaultButton(m_installButton);
}

void InstallScreen::on_installButton_clicked() {
    m_installButton->setEnabled(false);
    emit userRequestedInstall();
}

void InstallScreen::on_manualButton_clicked() { Corvana::openManual(m_manualButton); }

void InstallScreen::on_exitButton_clicked() { emit userRequestedExit(); }

void InstallScreen::onInstallSetupError() { m_installButton->setEnabled(true); }
