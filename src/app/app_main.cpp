#include "app/app_main.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QTimer>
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
#include "cli/instance_lock.h"
#include "exchange/exchanges.h"
#include "gateway/gateway.h"
#include "repository/db.h"
#include "settings/installation_secret.h"
#include "settings/settings.h"

namespace tarvel {

namespace {

// The objects that live for the whole run.
class Main {
  public:
    explicit Main(std::string path) : app_path(std::move(path)) {
        // The separator before the file name is always "/", whatever the platform's own.
        db::init_db("sqlite:///" + app_path + "/trade.db");
        settings = std::make_unique<Settings>();
        // Before the registry starts opening adapters: they and the key test reach the
        // exchanges the way this setting says.
        Exchanges::configure_connection(settings->get_setting(kConnectionSetting));
        gateway = std::make_unique<Gateway>(*settings);
    }

    void main_window() {
        main = std::make_unique<MainWindow>(*gateway, *settings);
        main->show();
    }

    std::string app_path;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Gateway> gateway;
    std::unique_ptr<MainWindow> main;
};

// The style asks for "Segoe UI", which only Windows has; elsewhere the free Open Sans, which
// the setup installs, takes its place so that the window looks the same everywhere.
void font_fallbacks() {
    QFont::insertSubstitutions("Segoe UI", {"Open Sans", "Noto Sans", "DejaVu Sans"});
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

}  // namespace

void app_main(int argc, char** argv, const std::function<void(MainWindow&)>& on_shown) {
    const std::string app_path =
        std::filesystem::absolute(std::filesystem::current_path()).generic_string();
    // Before anything is opened (the display included): a second start on the same trade.db
    // would recover the first one's bots, cancel their orders and book their rounds again.
    instance_lock = new cli::InstanceLock(app_path);
    if (!instance_lock->try_lock()) {
        std::fprintf(stderr, "%s\n", instance_lock->refusal().c_str());
        finish(1);
    }
    QApplication app(argc, argv);
    // A missing or unreadable icon leaves the default one.
    const QIcon icon(QStringLiteral("icon.ico"));
    if (!icon.isNull()) {
        QApplication::setWindowIcon(icon);
    }
    init_resources();
    font_fallbacks();
    // Lives until the process ends: nothing is torn down under the daemon threads.
    Main* context = nullptr;
    try {
        context = new Main(app_path);
        // The secret must be in the store before the stored exchange secrets are deciphered.
        context->settings->set("secret_key", InstallationSecret::load_or_create(context->app_path));
        context->gateway->update_exchanges();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        finish(1);
    }
    context->main_window();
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
    if (on_shown) {
        QTimer::singleShot(0, context->main.get(), [&] { on_shown(*context->main); });
    }
    const int code = QApplication::exec();
    // trade.db alone must hold what was written, even if the user copies it right away.
    try {
        db::checkpoint();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    finish(code);
}

}  // namespace tarvel
