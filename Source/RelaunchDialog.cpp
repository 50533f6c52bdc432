#include "RelaunchDialog.h"

#include <QKeyEvent>
#include <QLabel>

#include "CorvanaCommon.h"
#include "QVPushButton.h"
#include "QVUiLoader.h"

RelaunchDialog::RelaunchDialog(QWidget* parent) : QFramelessDialog(parent) {
    QVUiLoader::loadOwnFormWithLocaleFonts(this, true);
    m_titleBar = findChild<QLabel*>(QStringLiteral("titleBar"));
    m_criticalText = findChild<QLabel*>(QStringLiteral("criticalText"));
    m_relaunchText = findChild<QLabel*>(QStringLiteral("relaunchText"));
    m_relaunchButton = findChild<QVPushButton*>(QStringLiteral("relaunchButton"));
    m_skipButton = findChild<QVPushButton*>(QStringLiteral("skipButton"));

    m_criticalText->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_relaunchText->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QString title = CorvanaCommon::productTitle();
    m_criticalText->setText(m_criticalText->text().arg(title, 0, QLatin1Char(' ')));
    m_relaunchText->setText(m_relaunchText->text().arg(title, 0, QLatin1Char(' ')));

    connect(this, &RelaunchDialog::on_relaunchButton_clicked, this, &QDialog::accept);
    connect(this, &RelaunchDialog::on_skipButton_clicked, this, &QDialog::reject);
}

void RelaunchDialog::setCritical(bool critical) {
    m_titleBar->setText(critical ? tr("Update Required") : tr("Update Available"));
    m_relaunchButton->setText(critical ? tr("Restart Launcher") : tr("Restart"));
    m_skipButton->setVisible(!critical);
    m_criticalText->setVisible(critical);
    m_relaunchText->setVisible(!critical);
}

void RelaunchDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
