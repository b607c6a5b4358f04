#include "cli/control.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include "base/platform.h"

namespace tarvel::cli {

namespace {

// A Unix socket's path must fit in sockaddr_un (108 bytes with its end).
constexpr std::size_t kMaxSocketPath = 100;
// A request is one short line; anything longer is no client of ours.
constexpr qint64 kMaxRequestBytes = 4096;
constexpr int kConnectMs = 2000;
// A start or a stop is a change of state in memory and one write: the answer comes at once.
constexpr int kAnswerMs = 15000;

nlohmann::json refusal(const std::string& message) {
    return {{"ok", false}, {"message", message}};
}

}  // namespace

std::string control_socket_name(const std::filesystem::path& dir) {
    const auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(dir));
    const std::string beside = (canonical / "tarvel.sock").string();
    if (beside.size() <= kMaxSocketPath) {
        return beside;
    }
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        runtime = QDir::tempPath();
    }
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(canonical.string()),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    return (runtime + QStringLiteral("/tarvel-") + QString::fromLatin1(digest) +
            QStringLiteral(".sock"))
        .toStdString();
}

ControlServer::ControlServer(const std::filesystem::path& dir, std::string kind, Handler handler,
                             QObject* parent)
    : QObject(parent),
      name_(control_socket_name(dir)),
      kind_(std::move(kind)),
      handler_(std::move(handler)),
      server_(new QLocalServer(this)) {
    // The socket file is made readable and writable by its owner only.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            serve(socket);
        }
    });
}

ControlServer::~ControlServer() {
    close();
}

bool ControlServer::listen() {
    const QString name = QString::fromStdString(name_);
    // The caller holds the directory's instance lock: a socket there is one a crash left.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        error_ = "the control socket " + name_ +
                 " cannot be made: " + server_->errorString().toStdString();
        return false;
    }
    return true;
}

void ControlServer::close() {
    if (server_ != nullptr && server_->isListening()) {
        server_->close();
    }
}

void ControlServer::serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const long peer =
        platform::socket_peer_user(static_cast<long long>(socket->socketDescriptor()));
    if (peer != platform::current_user()) {
        answer(socket, refusal("Refused: the control socket takes commands from its own user "
                               "only."));
        return;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxRequestBytes) {
                socket->abort();
            }
            return;
        }
        const QByteArray line = socket->readLine(kMaxRequestBytes).trimmed();
        const auto request = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (!request.is_object() || !request.contains("command") ||
            !request["command"].is_string()) {
            answer(socket, refusal("Not a request of this program."));
            return;
        }
        if (request["command"] == "ping") {
            answer(socket,
                   {{"ok", true}, {"kind", kind_}, {"pid", QCoreApplication::applicationPid()}});
            return;
        }
        nlohmann::json reply;
        try {
            reply = handler_(request);
        } catch (const std::exception& e) {
            reply = refusal(std::string("Failed: ") + e.what());
        }
        answer(socket, reply);
    });
}

void ControlServer::answer(QLocalSocket* socket, const nlohmann::json& reply) {
    socket->write(QByteArray::fromStdString(reply.dump() + "\n"));
    socket->flush();
    socket->disconnectFromServer();
}

ControlReply send_control(const std::filesystem::path& dir, const nlohmann::json& request) {
    ControlReply reply;
    const std::string name = control_socket_name(dir);
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(name));
    if (!socket.waitForConnected(kConnectMs)) {
        reply.failure = socket.error() == QLocalSocket::ServerNotFoundError ||
                                socket.error() == QLocalSocket::ConnectionRefusedError
                            ? "no window or service runs on " + dir.string()
                            : "the control socket " + name +
                                  " cannot be reached: " + socket.errorString().toStdString();
        return reply;
    }
    // The other end must be this user's too: nobody else's process may answer for it.
    const long peer = platform::socket_peer_user(static_cast<long long>(socket.socketDescriptor()));
    if (peer != platform::current_user()) {
        reply.failure = "the control socket " + name + " belongs to another user";
        return reply;
    }
    socket.write(QByteArray::fromStdString(request.dump() + "\n"));
    socket.flush();
    QByteArray line;
    while (!line.endsWith('\n')) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kAnswerMs)) {
            break;
        }
        line += socket.readAll();
    }
    const auto answer = nlohmann::json::parse(line.trimmed().toStdString(), nullptr, false);
    if (!answer.is_object()) {
        reply.failure = "no answer from the process on " + dir.string();
        return reply;
    }
    reply.reached = true;
    reply.answer = answer;
    return reply;
}

InstanceInfo running_instance(const std::filesystem::path& dir) {
    InstanceInfo info;
    const auto reply = send_control(dir, {{"command", "ping"}});
    if (reply.reached && reply.answer.value("ok", false)) {
        info.running = true;
        info.kind = reply.answer.value("kind", std::string("process"));
        info.pid = reply.answer.value("pid", 0LL);
    }
    return info;
}

}  // namespace tarvel::cli
