#include "app/app_main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "app/main/main_window.h"
#include "app/main_window/resources.h"
#include "base/logging.h"
#include "base/shutdown.h"
#include "cli/bot_commands.h"
#include "cli/context.h"
#include "cli/control.h"
#include "cli/crash_report.h"
#include "cli/instance_lock.h"
#include "cli/service.h"
#include "cli/signals.h"
#include "cli/startup.h"
#include "core/bots.h"
#include "repository/db.h"

namespace tarvel {

namespace {

// The objects that live for the whole run.
class Main {
  public:
    explicit Main(cli::Context& opened) : context(opened) {}

    void main_window() {
        main = std::make_unique<MainWindow>(*context.gateway, *context.settings);
        main->show();
    }

    cli::Context& context;
    std::unique_ptr<MainWindow> main;
};

// The style asks for "Segoe UI", which only Windows has; elsewhere the free Open Sans, which
// the setup installs, takes its place so that the window looks the same everywhere.
void font_fallbacks() {
    QFont::insertSubstitutions("Segoe UI", {"Open Sans", "Noto Sans", "DejaVu Sans"});
}

// The window reads its icons and logos from the working directory ("images/...", "icon.ico").
// An installed program keeps them in its data directory (share/tarvel beside bin/): a working
// directory that lacks one gets the installed copy, and a file the user changed is never
// replaced. A build tree has no such directory and changes nothing.
void provide_images(const std::filesystem::path& dir) {
    const QString data =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tarvel");
    const std::filesystem::path installed(QDir::cleanPath(data).toStdString());
    std::error_code ec;
    if (!std::filesystem::is_directory(installed / "images", ec) ||
        std::filesystem::equivalent(installed, dir, ec)) {
        return;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(installed, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto relative = std::filesystem::relative(it->path(), installed, ec);
        const auto target = dir / relative;
        if (it->is_directory(ec)) {
            std::filesystem::create_directories(target, ec);
        } else if (!std::filesystem::exists(target, ec)) {
            std::filesystem::copy_file(it->path(), target, ec);
        }
    }
}

// Whether a person can see a dialog: not on the offscreen and minimal platforms that tests and
// scripts use, where a modal dialog would wait for nobody.
bool has_display() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Held from before anything is opened until the process ends; never destroyed.
cli::InstanceLock* instance_lock = nullptr;

[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    logging::flush();
    // Last, so that the next start finds the lock free only once this one is done with trade.db.
    // A process that ends any other way leaves the file behind, naming a process that is gone,
    // which the next start takes over at once.
    if (instance_lock != nullptr) {
        instance_lock->unlock();
    }
    std::_Exit(code);
}

// A start that cannot go on: said on standard error and, where a person sees the screen, in a
// dialog, since a program started from the desktop has no terminal to read.
[[noreturn]] void fail_start(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    if (QCoreApplication::instance() != nullptr && has_display()) {
        QMessageBox::critical(nullptr, QStringLiteral("Tarvel cannot start"),
                              QString::fromStdString(message));
    }
    finish(1);
}

}  // namespace

void app_main(int argc, char** argv, const std::function<void(MainWindow&)>& on_shown) {
    const std::string app_path =
        std::filesystem::absolute(std::filesystem::current_path()).generic_string();
    // Before anything is opened (the display included): a second start on the same trade.db
    // would recover the first one's bots, cancel their orders and book their rounds again.
    instance_lock = new cli::InstanceLock(app_path);
    if (!instance_lock->try_lock()) {
        const std::string refusal = instance_lock->holder_pid() != 0
                                        ? instance_lock->refusal()
                                        : cli::lock_failure(app_path, instance_lock->refusal());
        // Before the display too: a start refused here opens nothing at all.
        std::fprintf(stderr, "%s\n", refusal.c_str());
        finish(1);
    }
    QApplication app(argc, argv);
    // A kill, a logout or Ctrl-C in the terminal ends the program as closing the window does,
    // without a question nobody is there to answer; each bot stops at its next pause first. From
    // the first moment: a signal during start-up waits for the event loop.
    new cli::SignalRelay(
        [](int signal) {
            if (shutdown::requested()) {
                return;
            }
            std::printf("%s: closing\n", cli::SignalRelay::name(signal));
            shutdown::request();
            shutdown::wait_for_workers(std::chrono::milliseconds(cli::kWindowWorkersWaitMs));
            QCoreApplication::exit(0);
        },
        &app);
    provide_images(app_path);
    // A missing or unreadable icon leaves the default one.
    const QIcon icon(QStringLiteral("icon.ico"));
    if (!icon.isNull()) {
        QApplication::setWindowIcon(icon);
    }
    init_resources();
    font_fallbacks();
    const std::string crashed = cli::report_earlier_crash(app_path);
    // Lives until the process ends: nothing is torn down under the daemon threads.
    Main* context = nullptr;
    try {
        context = new Main(cli::open_context(app_path));
    } catch (const std::exception& e) {
        fail_start(e.what());
    }
    context->main_window();
    // `tarvel start/stop` from a terminal reach the bots through this window.
    auto* control = new cli::ControlServer(
        app_path, "window",
        [context](const nlohmann::json& request) {
            return cli::handle_bot_command(*context->main->bots, request);
        },
        &app);
    if (!control->listen()) {
        std::fprintf(stderr, "%s; tarvel start/stop cannot reach this window\n",
                     control->error().c_str());
    }
    // A save that no later commit follows would otherwise stay in the write-ahead log alone until
    // the window closes; this keeps trade.db by itself (a backup copy) at most a minute behind.
    QTimer checkpoints;
    QObject::connect(&checkpoints, &QTimer::timeout, [] {
        try {
            db::checkpoint_pending();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    });
    checkpoints.start(static_cast<int>(db::kCheckpointIntervalMs));
    if (!crashed.empty()) {
        // Told once, without holding up the window.
        QTimer::singleShot(0, context->main.get(), [context, crashed] {
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tarvel crashed"),
                                        QString::fromStdString(crashed), QMessageBox::Ok,
                                        context->main.get());
            box->setObjectName(QStringLiteral("crash_notice"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
        });
    }
    if (on_shown) {
        QTimer::singleShot(0, context->main.get(), [&] { on_shown(*context->main); });
    }
    const int code = QApplication::exec();
    control->close();  // no command reaches a process that is ending
    // trade.db alone must hold what was written, even if the user copies it right away; a
    // worker's write under way ends first, and none begins after.
    if (!db::checkpoint_and_hold(std::chrono::milliseconds(2000))) {
        std::fprintf(stderr, "trade.db was busy at the end; its log holds the last writes\n");
    }
    finish(code);
}

}  // namespace tarvel
