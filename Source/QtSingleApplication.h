#pragma once
// The application object of a program that runs once per user: the first
// instance answers on a local socket named after the application's id and
// the user's id; a later one finds it there, hands it a message and leaves.
//
// The socket lives in the user's runtime folder ($XDG_RUNTIME_DIR, private
// to the user) when there is one, else in the temporary folder; it is made
// with UserAccessOption, and an instance is believed only when the process
// answering on it runs as the same user, so another user cannot take the
// name and keep the launcher from starting. A socket left behind by an
// instance that died is removed when the name is claimed.
//
// Everything here runs on the GUI thread.

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QString>

class QLocalServer;
class QLocalSocket;

class QtSingleApplication : public QApplication {
    Q_OBJECT

public:
    QtSingleApplication(const QString& id, int& argc, char** argv);
    ~QtSingleApplication() override;

    // Asks again on every call: true when another instance of this user
    // answers on the name. Otherwise this instance claims the name (a stale
    // socket is removed first) and answers false from then on.
    bool isRunning();
    // Sends `message` to the running instance and waits at most `timeout`
    // ms for it to be taken. False when nobody took it.
    bool sendMessage(const QString& message, int timeout = 5000);

    QString id() const { return m_id; }
    // The local socket's full path.
    QString serverName() const { return m_serverName; }
    // Whether this instance answers on the name.
    bool isListening() const;

    // The window brought to the front by activateWindow; with
    // `activateOnMessage` every message received does so.
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const { return m_activationWindow; }

    // Stops answering on the name, so that a new instance (a relaunch)
    // finds nobody and starts as the first one.
    void releaseName();

    // "<runtime or temporary folder>/<id>-<uid>".
    static QString serverNameFor(const QString& id);

signals:
    void messageReceived(const QString& message);

public slots:
    // Un-minimises, raises and activates the activation window, then the
    // active modal dialog above it, when one runs.
    void activateWindow();

private slots:
    void onNewConnection();

private:
    // A connection to the name answered by a process of this user, or null.
    QLocalSocket* connectToRunning(int timeout);
    bool claimName();
    void readMessage(QLocalSocket* socket);

    QString m_id;
    QString m_serverName;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_activationWindow;
    bool m_activateOnMessage = false;
};
