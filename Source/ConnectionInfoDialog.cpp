#include "ConnectionInfoDialog.h"

#include <QLabel>

#include <utility>

#include "CorvanaCommon.h"
#include "QVUiLoader.h"

namespace {
const char* const kLabelNames[ConnectionInfoDialog::k_Labels] = {
    "completed",         "downloaded",           "download_rate",     "local_address",
    "public_address",    "p2p_downloaded",       "p2p_download_rate", "direct_downloaded",
    "direct_download_rate", "uploaded",          "upload_rate"};

const QChar kNoBreakSpace(0x00A0);
const QChar kWordJoiner(0x2060);

// The first of `from`'s placeholders "%1" to "%3" at `at`: its number, or 0.
int placeholderAt(const QString& from, int at) {
    if (at + 1 >= from.size() || from[at] != QLatin1Char('%'))
        return 0;
    const int number = from[at + 1].digitValue();
    return number >= 1 && number <= 3 ? number : 0;
}

// `text` as a run no line breaks: blanks are non-breaking, and a word joiner
// stands between characters (the line breaking of ideographs and Hangul
// allows a break between any two).
QString unbreakable(const QString& text) {
    QString run;
    for (int i = 0; i < text.size(); ++i) {
        if (i > 0 && !text[i].isLowSurrogate())
            run += kWordJoiner;
        run += text[i] == QLatin1Char(' ') ? kNoBreakSpace : text[i];
    }
    return run;
}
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

QString ConnectionInfoDialog::completedText(qint64 completed, qint64 total) const {
    const QString text = tr("Completed: %1 of %2 ( %3% )");
    const QString figures[] = {CorvanaCommon::formatSize(completed), CorvanaCommon::formatSize(total),
                               QString::number(total != 0 ? completed * 100 / total : 0)};
    const QString style = QStringLiteral("<span ") + m_numberStyle + QStringLiteral(">");
    // The run: from the total's placeholder to the percentage's (in either
    // order), widened over the brackets, marks and blanks about them.
    int begin = text.indexOf(QLatin1String("%2")), end = text.indexOf(QLatin1String("%3"));
    if (begin < 0 || end < 0)
        return text.arg(numberSpan(completed), numberSpan(total), figures[2]);
    if (begin > end)
        std::swap(begin, end);
    end += 2;
    while (begin > 0 && !text[begin - 1].isLetterOrNumber())
        --begin;
    while (end < text.size() && !text[end].isLetterOrNumber())
        ++end;
    while (begin < end && text[begin].isSpace())
        ++begin;
    while (end > begin && text[end - 1].isSpace())
        --end;

    QString filled;
    for (int at = 0; at < text.size();) {
        const bool inRun = at >= begin && at < end;
        if (inRun && at > begin && !text[at].isLowSurrogate())
            filled += kWordJoiner;
        if (const int number = placeholderAt(text, at)) {
            const QString& figure = figures[number - 1];
            const QString shown = inRun ? unbreakable(figure) : figure;
            filled += number == 3 ? shown : style + shown + QStringLiteral("</span>");
            at += 2;
            continue;
        }
        filled += inRun && text[at] == QLatin1Char(' ') ? kNoBreakSpace : text[at];
        ++at;
    }
    return filled;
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
    m_labels[0]->setText(completedText(info.completed, info.total));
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
