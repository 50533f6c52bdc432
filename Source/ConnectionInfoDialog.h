#pragma once
// Shows the downloader's connection report: progress, amounts and rates in
// total, by peer-to-peer and by direct download, uploads, and the local and
// public address. Numbers stand in spans styled by the form's
// "numberStyle" (a property of its "textLayout" widget).

#include "QFramelessDialog.h"
#include "UpdateProgressData.h"

class QLabel;

class ConnectionInfoDialog : public QFramelessDialog {
    Q_OBJECT

public:
    explicit ConnectionInfoDialog(QWidget* parent = nullptr);

    void setConnectionInfo(const ConnectionInfo& info);
    // `text` in the first label, the others emptied.
    void showMessage(const QString& text);
    // "<span " + number style + ">" + the value with its size unit + "</span>".
    QString numberSpan(qint64 value) const;
    // The first label's text: tr("Completed: %1 of %2 ( %3% )") filled, the
    // total and its percentage with the brackets and blanks about them made
    // one run that a line never breaks.
    QString completedText(qint64 completed, qint64 total) const;

    enum { k_Labels = 11 };
    QLabel* label(int index) const { return m_labels[index]; }

signals:
    void on_okButton_clicked();

private:
    QLabel* m_labels[k_Labels];
    QString m_numberStyle;
};
