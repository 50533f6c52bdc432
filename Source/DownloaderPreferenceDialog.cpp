#include "DownloaderPreferenceDialog.h"

#include <QCheckBox>

#include "QVUiLoader.h"

namespace {
const char* const kBoxNames[] = {"enablePeerCheckbox", "ignoreSpeedTestCheckbox",
                                 "backFillWhilePlayingCheckbox", "backFillAfterQuittingCheckbox"};

bool isChecked(const QCheckBox* box) {
    return box != nullptr && box->isChecked();
}
} // namespace

DownloaderPreferenceDialog::DownloaderPreferenceDialog(QWidget* parent) : QFramelessDialog(parent) {
    QVUiLoader::loadOwnFormWithLocaleFonts(this, true);
    for (int i = 0; i < k_Boxes; ++i)
        m_boxes[i] = findChild<QCheckBox*>(QLatin1String(kBoxNames[i]));
    connect(this, &DownloaderPreferenceDialog::on_okButton_clicked, this, &QDialog::accept);
    connect(this, &DownloaderPreferenceDialog::on_cancelButton_clicked, this, &QDialog::reject);
}

void DownloaderPreferenceDialog::setPreferences(bool peerToPeer, bool ignoreSpeedTest,
                                                bool backFillWhilePlaying, bool backFillAfterQuitting) {
    const bool values[k_Boxes] = {peerToPeer, ignoreSpeedTest, backFillWhilePlaying, backFillAfterQuitting};
    for (int i = 0; i < k_Boxes; ++i) {
        m_given[i] = values[i];
        if (m_boxes[i] != nullptr)
            m_boxes[i]->setChecked(values[i]);
    }
}

bool DownloaderPreferenceDialog::isPeerToPeerChecked() const { return isChecked(m_boxes[0]); }
bool DownloaderPreferenceDialog::isIgnoreSpeedTestChecked() const { return isChecked(m_boxes[1]); }
bool DownloaderPreferenceDialog::isBackFillWhilePlayingChecked() const { return isChecked(m_boxes[2]); }
bool DownloaderPreferenceDialog::isBackFillAfterQuittingChecked() const { return isChecked(m_boxes[3]); }

bool DownloaderPreferenceDialog::hasChanged() const {
    for (int i = 0; i < k_Boxes; ++i) {
        if (isChecked(m_boxes[i]) != m_given[i])
            return true;
    }
    return false;
}
