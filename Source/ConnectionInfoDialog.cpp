#include "ConnectionInfoDialog.h"

#include <QLabel>

#include "CorvanaCommon.h"
#include "QVUiLoader.h"

namespace {
const char* const kLabelNames[ConnectionInfoDialog::k_Labels] = {
    "completed",         "downloaded",           "download_rate",     "local_address",
    "public_address",    "p2p_downloaded",       "p2p_download_rate", "direct_downloaded",
    "direct_download_rate", "uploaded",          "upload_rate"};
} // namespace

ConnectionInfoDialog::ConnectionInfoDialog(QWidget* parent) : QFramelessDialog(parent) {
    QVUiLoader::loadOwnFormWithLocaleFonts(this, true);
    for (int i = 0; i < k_Labels; ++i)
        m_labels[i] = findChild<QLabel*>(QLatin1String(kLabelNames[i]));
    QWidget* textLayout = findChild<QWidget*>(QStringLiteral("textLayout"));
    connect(this, &ConnectionInfoDialog::on_okButton_clicked, this, &QDialog::accept);
    showMessage(QString());
    m_numberStyle = textLayout->property("numberStyle").toString();
}

void ConnectionInfoDialog::showMessage(const QString& text) {
    m_labels[0]->setText(text);
    for (int i = 1; i < k_Labels; ++i)
        m_labels[i]->setText(QString());
}

QString ConnectionInfoDialog::numberSpan(qint64 value) const {
    return QStringLiteral("<span ") + m_numberStyle + QStringLiteral(">") + CorvanaCommon::formatSize(value) +
           QStringLiteral("</span>");
}

void ConnectionInfoDialog::setConnectionInfo(const ConnectionInfo& info) {
    if (info.error) {
        showMessage(tr("Couldn't get download connection information."));
        return;
    }
    if (info.total == 0) {
        showMessage(tr("There is no download in progress."));
        return;
    }
    const QChar blank(QLatin1Char(' '));
    const qint64 percent = info.completed * 100 / info.total;
    m_labels[0]->setText(tr("Completed: %1 of %2 ( %3% )")
                             .arg(numberSpan(info.completed), 0, blank)
                             .arg(numberSpan(info.total), 0, blank)
                             .arg(percent, 0, 10, blank));
    m_labels[1]->setText(tr("Downloaded: %1").arg(numberSpan(info.downloaded), 0, blank));
    m_labels[2]->setText(tr("Download Rate: %1/s").arg(numberSpan(info.downloadRate), 0, blank));
    // The addresses come from the agent: shown as text, never as markup.
    m_labels[3]->setText(tr("Local Address: %1").arg(info.localAddress.toHtmlEscaped(), 0, blank));
    m_labels[4]->setText(tr("Public Address: %1").arg(info.publicAddress.toHtmlEscaped(), 0, blank));
    m_labels[5]->setText(tr("P2P Downloaded: %1").arg(numberSpan(info.p2pDownloaded), 0, blank));
    m_labels[6]->setText(tr("P2P Download Rate: %1/s").arg(numberSpan(info.p2pDownloadRate), 0, blank));
    m_labels[7]->setText(tr("Direct Downloaded: %1").arg(numberSpan(info.directDownloaded), 0, blank));
    m_labels[8]->setText(tr("Direct Download Rate: %1/s").arg(numberSpan(info.directDownloadRate), 0, blank));
    m_labels[9]->setText(tr("Uploaded: %1").arg(numberSpan(info.uploaded), 0, blank));
    m_labels[10]->setText(tr("Upload Rate: %1/s").arg(numberSpan(info.uploadRate), 0, blank));
}
