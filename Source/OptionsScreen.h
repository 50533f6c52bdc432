#pragma once
// The install options: the install folder with its required space and a
// folder chooser, and the licence agreement, whose "Agree" is enabled only
// once the licence was scrolled to its end (once per run: a later options
// screen starts enabled). Agree hands an InstallTicket on; the agent's
// refusals come back as error codes 800-806 and are explained in a prompt.

#include <string>
#include <vector>

#include <QString>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include "InstallTicket.h"
#include "Screen.h"

class QLabel;
class QLineEdit;
class QVPushButton;
class QVWebView;
class QWidget;

class OptionsScreen : public Screen {
    Q_OBJECT

public:
    OptionsScreen();
    ~OptionsScreen() override;

    // Asks for a folder: the parent widget, the title and the start folder;
    // an empty answer means cancelled. The default is
    // QFileDialog::getExistingDirectory. Returns the previous one; null
    // restores the default.
    using FolderChooser = QString (*)(QWidget* parent, const QString& title, const QString& startFolder);
    static FolderChooser setFolderChooser(FolderChooser chooser);

    // The process-wide flag: the licence was read to its end in this run.
    // How long Agree waits, after a folder change, for the agent to take
    // the chosen folder before the install goes on in the agent's folder
    // (5 s); the previous limit.
    static int setFolderWaitLimit(int milliseconds);

    static bool licenceRead();
    static void setLicenceRead(bool read);

    QVPushButton* acceptButton() const { return m_acceptButton; }
    QLabel* agreeLabel() const { return m_agreeLabel; }
    QLabel* spaceLabel() const { return m_spaceLabel; }
    QLineEdit* folderLineEdit() const { return m_folderLineEdit; }
    QVWebView* licenceView() const { return m_licenceView; }
    // True while an Agree waits for the agent to accept the chosen folder.
    bool submissionWaiting() const { return m_submitWhenAccepted; }

signals:
    void eulaRead();
    void installLanguagesSelected(std::vector<std::string>& languages);
    void installFolderUpdated(std::string folder);
    void installTicketSubmitted(Corvana::InstallTicket* ticket);
    void userRequestedExit();

public slots:
    void onWebLinkClicked(const QUrl& url);
    void on_changeFolderButton_clicked();
    void onChangeLanguagesButton_clicked();
    void on_acceptEulaButton_clicked();
    void onEulaRead();
    void onInstallTicketFailed(int code, std::string text);
    void onInstallModifyHasError(int code, std::string text);
    void onInstallModifyHasWarning(int warning);
    // The game's install folder may have changed: a waiting Agree goes on
    // once it is the folder the user chose.
    void onInstallFolderAccepted();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showInstallFolder();
    void showInstallLanguages();
    void showLanguages(const std::vector<std::string>& languages);
    QString installFolder() const;
    void submitTicket();
    // True when the error was handled (an accepted replacement).
    bool handleInstallError(int code, const std::string& text, bool resubmit);
    // "Could not install." and the reason for the agent's error `code`
    // (805 names the existing folder).
    static QString installErrorText(int code, const QString& folderName = QString());
    void loadLicence();
    void checkLicenceScroll();
    void cancelWaitingSubmission();

    QTimer m_scrollWatcher;
    bool m_watcherRunning = true;
    QVPushButton* m_acceptButton;
    QVPushButton* m_changeFolderButton;
    QVPushButton* m_changeLanguagesButton;
    QLabel* m_spaceLabel;
    QLabel* m_agreeLabel;
    QVWebView* m_licenceView;
    QWidget* m_frontLicenceWidget;
    QLineEdit* m_folderLineEdit;
    QLineEdit* m_languagesLineEdit;
    // The folder last sent with installFolderUpdated that the game's
    // install folder does not yet hold; empty when none.
    QString m_awaitedFolder;
    bool m_submitWhenAccepted = false;
    QTimer m_acceptanceWatcher;
    QElapsedTimer m_folderWait;
};
