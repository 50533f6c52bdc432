#include "LanguageSelectionDialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QGridLayout>
#include <QLocale>

#include "CorvanaCommon.h"
#include "Prompt.h"
#include "QVUiLoader.h"
#include "system/debug/Assert.h"

namespace {
bool contains(const std::vector<std::string>& list, const std::string& code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}
} // namespace

LanguageSelectionDialog::LanguageSelectionDialog(QWidget* parent,
                                                 const std::vector<std::string>& defaultLanguages,
                                                 const std::vector<std::string>& availableLanguages,
                                                 const std::vector<std::string>& selectedLanguages)
    : QFramelessDialog(parent) {
    QVUiLoader::loadOwnFormWithLocaleFonts(this, true);
    m_grid = findChild<QGridLayout*>(QStringLiteral("languageGrid"));
    // The form comes with the external resource file: one without the grid
    // ends the process with a clear report rather than a crash.
    if (m_grid == nullptr)
        Vestrane::Debug::ReportAssertion("languageGrid != NULL",
                                         "The language form has no grid layout \"languageGrid\".\n",
                                         "LanguageSelectionDialog", __LINE__);

    int row = 0;
    bool second = false;
    for (const std::string& code : availableLanguages) {
        const QLocale locale(CorvanaCommon::localeName(code));
        QCheckBox* box = new QCheckBox(CorvanaCommon::languageDisplayName(locale), this);
        box->setProperty("locale", QVariant::fromValue(locale));
        if (!second) {
            m_grid->addWidget(box, row, 0);
            m_grid->setRowMinimumHeight(row, 35);
        } else {
            m_grid->addWidget(box, row, 1);
            ++row;
        }
        second = !second;
    }
    for (QCheckBox* box : checkBoxes()) {
        const std::string code = codeOf(box);
        if (contains(defaultLanguages, code))
            box->setEnabled(false);
        if (contains(selectedLanguages, code))
            box->setChecked(true);
    }
    connect(this, &LanguageSelectionDialog::on_okButton_clicked, this, &LanguageSelectionDialog::tryAccept);
    connect(this, &LanguageSelectionDialog::on_cancelButton_clicked, this, &QDialog::reject);
}

QList<QCheckBox*> LanguageSelectionDialog::checkBoxes() const {
    QList<QCheckBox*> boxes;
    for (int i = 0; i < m_grid->count(); ++i) {
        if (QCheckBox* box = qobject_cast<QCheckBox*>(m_grid->itemAt(i)->widget()))
            boxes.append(box);
    }
    return boxes;
}

std::string LanguageSelectionDialog::codeOf(const QCheckBox* box) {
    QString name = box->property("locale").toLocale().name();
    name.remove(2, 1);
    return name.toStdString();
}

void LanguageSelectionDialog::tryAccept() {
    for (QCheckBox* box : checkBoxes()) {
        if (box->isChecked()) {
            accept();
            return;
        }
    }
    Prompt prompt(tr("Please choose at least one language."), Prompt::Ok);
    prompt.exec();
}

void LanguageSelectionDialog::selectedLanguages(std::vector<std::string>& languages) const {
    languages.clear();
    for (QCheckBox* box : checkBoxes()) {
        if (box->isChecked())
            languages.push_back(codeOf(box));
    }
}
