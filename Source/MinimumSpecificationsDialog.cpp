#include "MinimumSpecificationsDialog.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "CorvanaCommon.h"
#include "QVUiLoader.h"

MinimumSpecificationsDialog::MinimumSpecificationsDialog(bool belowMinimum) : QFramelessDialog(nullptr) {
    QVUiLoader::loadOwnFormWithLocaleFonts(this, true);
    m_frame = findChild<QFrame*>(QStringLiteral("frame"));
    m_titleBar = findChild<QLabel*>(QStringLiteral("titleBar"));
    m_requiredLabel = findChild<QLabel*>(QStringLiteral("requiredLabel"));
    m_errorLayout = findChild<QVBoxLayout*>(QStringLiteral("errorLayout"));

    if (m_frame != nullptr)
        m_frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (belowMinimum)
        m_titleBar->setText(tr("Below Minimum Specifications"));
    else
        m_requiredLabel->hide();
    connect(this, &MinimumSpecificationsDialog::on_okButton_clicked, this, &QDialog::accept);
}

void MinimumSpecificationsDialog::addRequirement(const QString& text) {
    QLabel* line = new QLabel(text, this);
    line->setAlignment(Qt::AlignHCenter);
    m_errorLayout->insertWidget(1, line);
}

void MinimumSpecificationsDialog::on_moreInfoButton_clicked() {
    CorvanaCommon::openProductLink(0);
}
