#pragma once
// Lists the requirements the machine fails. Lines added later stand above
// earlier ones, right below the "Required Specifications:" label.

#include "QFramelessDialog.h"

class QFrame;
class QLabel;
class QVBoxLayout;

class MinimumSpecificationsDialog : public QFramelessDialog {
    Q_OBJECT

public:
    explicit MinimumSpecificationsDialog(bool belowMinimum);

    void addRequirement(const QString& text);

    QLabel* titleBar() const { return m_titleBar; }
    QLabel* requiredLabel() const { return m_requiredLabel; }
    QVBoxLayout* errorLayout() const { return m_errorLayout; }

signals:
    void on_okButton_clicked();

public slots:
    // Opens the product's system-requirements page; the dialog stays open.
    void on_moreInfoButton_clicked();

private:
    QFrame* m_frame;
    QLabel* m_titleBar;
    QLabel* m_requiredLabel;
    QVBoxLayout* m_errorLayout;
};
