#include "Prompt.h"

#include <QFrame>
#include <QLabel>

#include "QVPushButton.h"
#include "QVUiLoader.h"

Prompt::Prompt(const QString& text, int flags) : QFramelessDialog(nullptr) {
    QVUiLoader::loadOwnFormWithLocaleFonts(this, true);
    m_yesButton = findChild<QVPushButton*>(QStringLiteral("yesButton"));
    m_noButton = findChild<QVPushButton*>(QStringLiteral("noButton"));
    m_frame = findChild<QFrame*>(QStringLiteral("frame"));
    m_textLabel = findChild<QLabel*>(QStringLiteral("textBrowser"));

    if (m_frame != nullptr)
        m_frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_textLabel->setTextFormat(Qt::PlainText);
    m_textLabel->setText(text);

    m_yesButton->hide();
    m_noButton->hide();
    if (flags & (No | Cancel))
        m_noButton->show();
    if (flags & (Yes | Ok))
        m_yesButton->show();
    if (flags & Cancel)
        m_noButton->setText(tr("Cancel"));
    if (flags & Ok)
        m_yesButton->setText(tr("Ok"));
    // The form places two buttons about the middle; one alone stands in it.
    if (m_yesButton->isHidden() != m_noButton->isHidden()) {
        QVPushButton* alone = m_yesButton->isHidden() ? m_noButton : m_yesButton;
        alone->move((width() - alone->width()) / 2, alone->y());
    }
}

void Prompt::on_yesButton_clicked() { accept(); }
void Prompt::on_noButton_clicked() { reject(); }
