#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

class QLocalServer;
class QLocalSocket;

namespace tarvel::cli {

// The control channel of a running window or service: a local socket named after the working
// directory (tarvel.sock in it, or in the runtime directory when that path is too long for a
// socket), open to its owner only, over which `tarvel start/stop` hand their commands to the
// process that trades. One request line of JSON, one answer line of JSON.
//
// Only the process that holds the directory's instance lock listens, so a socket file left by a
// crash is replaced safely; a peer that is not the same user is refused before anything is read.
std::string control_socket_name(const std::filesystem::path& dir);

class ControlServer : public QObject {
  public:
    // request -> answer ({"ok": bool, "message": text}); runs on the thread of the server.
    using Handler = std::function<nlohmann::json(const nlohmann::json& request)>;

    // `kind`: "window" or "service", which `tarvel status` names.
    ControlServer(const std::filesystem::path& dir, std::string kind, Handler handler,
                  QObject* parent = nullptr);
    ~ControlServer() override;

    // Starts listening; false, with the reason in error(), when the socket cannot be made.
    bool listen();
    // Stops listening and removes the socket.
    void close();
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }

  private:
    void serve(QLocalSocket* socket);
    void answer(QLocalSocket* socket, const nlohmann::json& reply);

    std::string name_;
    std::string kind_;
    Handler handler_;
    QLocalServer* server_ = nullptr;
    std::string error_;
};

// What a client got: the answer, or why there was none.
struct ControlReply {
    bool reached = false;  // a process listens and answered
    nlohmann::json answer;
    std::string failure;  // when not reached
};

// Sends one request to the process running on `dir` and waits for its answer.
ControlReply send_control(const std::filesystem::path& dir, const nlohmann::json& request);

struct InstanceInfo {
    bool running = false;
    std::string kind;  // "window" / "service"
    long long pid = 0;
};
// Asks the control channel who runs on `dir`; nothing running when nobody answers.
InstanceInfo running_instance(const std::filesystem::path& dir);

}  // namespace tarvel::cli
