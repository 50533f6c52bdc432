#include "ReinstallScreen.h"

#include "QVPushButton.h"

ReinstallScreen::ReinstallScreen() : Screen(0) {
    loadScreenForm();
    m_installButton = findChild<QVPushButton*>(QStringLiteral("installButton"));
    m_manualButton = findChild<QVPushButton*>(QStringLiteral("manualButton"));
    m_playButton = findChild<QVPushButton*>(QStringLiteral("playButton"));
    m_installButton->disableLinkSound();
    m_manualButton->disableLinkSound();
    setDefaultButton(m_playButton);
    m_installButton->hide();
}

void ReinstallScreen::on_playButton_clicked() {
    m_playButton->setEnabled(false);
    emit userRequestedPlay();
}

void ReinstallScreen::on_manualButton_clicked() { Corvana::openManual(m_manualButton); }

void ReinstallScreen::on_installButton_clicked() { emit userRequestedInstall(); }

void ReinstallScreen::on_exitButton_clicked() { emit userRequestedExit(); }
