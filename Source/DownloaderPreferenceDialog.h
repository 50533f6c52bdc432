#pragma once
// The downloader's options: peer-to-peer transfer, quick play regardless of
// the network speed, and back-fill while playing and after quitting. A box
// the form does not hold reads as unchecked.

#include "QFramelessDialog.h"

class QCheckBox;

class DownloaderPreferenceDialog : public QFramelessDialog {
    Q_OBJECT

public:
    explicit DownloaderPreferenceDialog(QWidget* parent = nullptr);

    // Stores the given values and sets each box the form holds.
    void setPreferences(bool peerToPeer, bool ignoreSpeedTest, bool backFillWhilePlaying,
                        bool backFillAfterQuitting);
    bool isPeerToPeerChecked() const;
    bool isIgnoreSpeedTestChecked() const;
    bool isBackFillWhilePlayingChecked() const;
    bool isBackFillAfterQuittingChecked() const;
    // True when a box reads otherwise than the value it was given.
    bool hasChanged() const;

signals:
    void on_okButton_clicked();
    void on_cancelButton_clicked();

private:
    enum { k_Boxes = 4 };
    QCheckBox* m_boxes[k_Boxes];
    bool m_given[k_Boxes] = {false, false, false, false};
};
