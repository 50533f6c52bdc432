#include "QtSingleApplication.h"

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QWidget>

#include <vector>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A message is a 32-bit big-endian length and that many bytes of UTF-8;
// the receiver answers with one byte once it has taken it.
constexpr quint32 kLargestMessage = 4096;
constexpr char kAcknowledgement = '\x06';
// How long a check waits for the name's lock (another start checking at
// the same moment).
constexpr int kLockWaitMs = 5000;
constexpr int kConnectWaitMs = 1000;

bool peerIsThisUser(QLocalSocket* socket) {
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    const int descriptor = static_cast<int>(socket->socketDescriptor());
    if (descriptor < 0 || getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == geteuid();
}

// The user's own runtime folder when it is usable: a folder of this user
// that nobody else may enter.
QString runtimeFolder() {
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return QString();
    const QFileInfo info(folder);
    if (!info.isDir() || info.ownerId() != geteuid())
        return QString();
    if (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther))
        return QString();
    return info.absoluteFilePath();
}

} // namespace

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv), m_id(id), m_serverName(serverNameFor(id)) {}

QtSingleApplication::~QtSingleApplication() { releaseName(); }

QString QtSingleApplication::serverNameFor(const QString& id) {
    QString folder = runtimeFolder();
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QLatin1Char('/') + id + QLatin1Char('-') + QString::number(geteuid());
}

bool QtSingleApplication::isListening() const { return m_server != nullptr && m_server->isListening(); }

QLocalSocket* QtSingleApplication::connectToRunning(int timeout) {
    QLocalSocket* socket = new QLocalSocket(this);
    socket->connectToServer(m_serverName);
    if (socket->waitForConnected(timeout) && peerIsThisUser(socket))
        return socket;
    delete socket;
    return nullptr;
}

bool QtSingleApplication::isRunning() {
    if (isListening())
        return false;
    // One start at a time checks and claims the name, so that two starting
    // together do not remove each other's socket.
    QLockFile lock(m_serverName + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(kLockWaitMs);
    if (QLocalSocket* socket = connectToRunning(kConnectWaitMs)) {
        delete socket;
        return true;
    }
    if (locked)
        claimName();
    return false;
}

bool QtSingleApplication::claimName() {
    QLocalServer* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    bool listening = server->listen(m_serverName);
    if (!listening && server->serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody answered on it: what is there was left by an instance that
        // ended without closing it.
        QLocalServer::removeServer(m_serverName);
        listening = server->listen(m_serverName);
    }
    if (!listening) {
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &QtSingleApplication::onNewConnection);
    m_server = server;
    return true;
}

void QtSingleApplication::releaseName() {
    if (m_server == nullptr)
        return;
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

bool QtSingleApplication::sendMessage(const QString& message, int timeout) {
    if (isListening())
        return false;
    QLocalSocket* socket = connectToRunning(timeout);
    if (socket == nullptr)
        return false;
    QByteArray frame;
    {
        QDataStream out(&frame, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::BigEndian);
        const QByteArray text = message.toUtf8().left(static_cast<int>(kLargestMessage));
        out << static_cast<quint32>(text.size());
        out.writeRawData(text.constData(), text.size());
    }
    socket->write(frame);
    bool taken = socket->waitForBytesWritten(timeout) && socket->waitForReadyRead(timeout);
    taken = taken && socket->read(1) == QByteArray(1, kAcknowledgement);
    socket->disconnectFromServer();
    delete socket;
    return taken;
}

void QtSingleApplication::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        if (socket->bytesAvailable() > 0)
            readMessage(socket);
    }
}

void QtSingleApplication::readMessage(QLocalSocket* socket) {
    if (socket->property("taken").toBool())
        return;
    if (socket->bytesAvailable() < 4)
        return;
    QByteArray header = socket->peek(4);
    const quint32 length = (static_cast<quint32>(static_cast<uchar>(header[0])) << 24) |
                           (static_cast<quint32>(static_cast<uchar>(header[1])) << 16) |
                           (static_cast<quint32>(static_cast<uchar>(header[2])) << 8) |
                           static_cast<quint32>(static_cast<uchar>(header[3]));
    if (length > kLargestMessage) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < static_cast<qint64>(4 + length))
        return;
    socket->read(4);
    const QString message = QString::fromUtf8(socket->read(static_cast<qint64>(length)));
    socket->setProperty("taken", true);
    socket->write(QByteArray(1, kAcknowledgement));
    socket->flush();
    emit messageReceived(message);
    if (m_activateOnMessage)
        activateWindow();
}

void QtSingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage) {
    m_activationWindow = window;
    m_activateOnMessage = activateOnMessage;
}

namespace {

void bringUp(QWidget* window) {
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
}

} // namespace

void QtSingleApplication::activateWindow() {
    QWidget* window = m_activationWindow.data();
    if (window == nullptr)
        return;
    // The program's other open windows (its dialogs, a prompt) are windows
    // of their own that belong above this one: they come up after it, the
    // one last used among them above the others. A modal one (a prompt in
    // its loop) blocks this window: it comes up last, with the focus, or
    // the user meets a window that takes no click.
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* used = QApplication::activeWindow();
    bringUp(window);
    window->activateWindow();
    std::vector<QWidget*> above;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (widget != window && widget != modal && widget != used && widget->isVisible() &&
            (type == Qt::Window || type == Qt::Dialog))
            above.push_back(widget);
    }
    if (used != nullptr && used != window && used != modal && used->isVisible())
        above.push_back(used);
    if (modal != nullptr && modal != window)
        above.push_back(modal);
    for (QWidget* widget : above)
        bringUp(widget);
    if (modal != nullptr && modal != window)
        modal->activateWindow();
}
