#pragma once
// Lets the user choose the languages to install: one check box per offered
// language, two to a row. The default languages are checked and cannot be
// cleared here; Ok needs at least one box checked.

#include <string>
#include <vector>

#include "QFramelessDialog.h"

class QCheckBox;
class QGridLayout;

class LanguageSelectionDialog : public QFramelessDialog {
    Q_OBJECT

public:
    // Codes are four letters, such as "deDE".
    LanguageSelectionDialog(QWidget* parent, const std::vector<std::string>& defaultLanguages,
                            const std::vector<std::string>& availableLanguages,
                            const std::vector<std::string>& selectedLanguages);

    // The codes of the checked boxes (disabled ones too), in the offered order.
    void selectedLanguages(std::vector<std::string>& languages) const;

    QGridLayout* languageGrid() const { return m_grid; }
    QList<QCheckBox*> checkBoxes() const;
    // The four-letter code of a box ("de_DE" -> "deDE").
    static std::string codeOf(const QCheckBox* box);

signals:
    void on_okButton_clicked();
    void on_cancelButton_clicked();

public slots:
    void tryAccept();

private:
    QGridLayout* m_grid;
};
