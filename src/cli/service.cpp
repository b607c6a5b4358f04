#include "cli/service.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/logging.h"
#include "base/shutdown.h"
#include "cli/bot_commands.h"
#include "cli/context.h"
#include "cli/control.h"
#include "cli/crash_report.h"
#include "cli/instance_lock.h"
#include "cli/signals.h"
#include "cli/startup.h"
#include "core/bot.h"
#include "core/bots.h"
#include "exchange/exchanges.h"
#include "repository/db.h"
#include "settings/settings.h"

namespace tarvel::cli {

namespace {

// Held from before anything is opened until the process ends; never destroyed.
InstanceLock* g_lock = nullptr;

[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    logging::flush();
    if (g_lock != nullptr) {
        g_lock->unlock();
    }
    std::_Exit(code);
}

}  // namespace

int run_service(const std::filesystem::path& dir) {
    // systemd's journal reads a line's level from its "<N>" start and stamps the time itself.
    logging::use_journal_console();
    g_lock = new InstanceLock(dir);
    if (!g_lock->try_lock()) {
        logging::error(g_lock->holder_pid() != 0 ? g_lock->refusal()
                                                 : lock_failure(dir, g_lock->refusal()));
        finish(1);
    }
    int argc = 1;
    static char name[] = "tarvel";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // From the first moment: a SIGTERM during start-up waits in the relay's pipe until the event
    // loop runs, instead of ending the process by its default action.
    ControlServer* control = nullptr;
    SignalRelay relay([&](int signal) {
        if (shutdown::requested()) {
            return;  // the end is under way
        }
        logging::info(std::string(SignalRelay::name(signal)) +
                      ": stopping; each bot ends at its next pause, its orders stay on the "
                      "exchange");
        if (control != nullptr) {
            control->close();
        }
        shutdown::request();
        const bool all = shutdown::wait_for_workers(std::chrono::milliseconds(kWorkersWaitMs));
        if (!all) {
            const int left = shutdown::workers() - shutdown::stopped_workers();
            logging::warning(std::to_string(left) +
                             " bot(s) still in an exchange call are left there; the next start "
                             "settles the call from the exchange's orders");
        }
        // Waits for a write under way; no other begins, and trade.db alone holds everything.
        const bool stored = db::checkpoint_and_hold(std::chrono::milliseconds(2000));
        logging::info(stored ? "Stopped: every state is stored in trade.db"
                             : "Stopped: trade.db was busy; its log holds the last writes");
        finish(0);
    });
    report_earlier_crash(dir);
    Context* context = nullptr;
    try {
        context = &open_context(dir);
    } catch (const std::exception& e) {
        logging::error(e.what());
        finish(1);
    }
    // Where the exchanges are reached, when it is not the live hosts.
    const std::string where = Exchanges::connection_where();
    // The registry opens the adapters on its own thread; every bot stored as running resumes.
    auto* bots = new Bots(*context->settings);
    try {
        bots->load_bots();
    } catch (const std::exception& e) {
        logging::error(std::string("The bots cannot be read from trade.db: ") + e.what());
        finish(1);
    }

    control = new ControlServer(dir, "service", [bots](const nlohmann::json& request) {
        if (shutdown::requested()) {
            return nlohmann::json{{"ok", false}, {"message", "The service is stopping."}};
        }
        return handle_bot_command(*bots, request);
    });
    if (!control->listen()) {
        logging::warning(control->error() + "; tarvel start/stop cannot reach this service");
    }
    // Said once the service takes commands: from this line on, tarvel start/stop reach it.
    int running = 0;
    for (const auto& bot : bots->bots()) {
        running += bot->worker_alive() ? 1 : 0;
    }
    logging::info("Tarvel " + std::string(Settings::version) + " service on " + context->app_path +
                  (where.empty() ? "" : " (" + where + ")") + ": " +
                  std::to_string(bots->bots().size()) + " bots, " + std::to_string(running) +
                  " running");

    // Keeps trade.db alone (a backup copy) at most a minute behind, as the window does.
    QTimer checkpoints;
    QObject::connect(&checkpoints, &QTimer::timeout, [] {
        try {
            db::checkpoint_pending();
        } catch (const std::exception& e) {
            logging::error(e.what());
        }
    });
    checkpoints.start(static_cast<int>(db::kCheckpointIntervalMs));

    const int code = QCoreApplication::exec();
    finish(code);
}

}  // namespace tarvel::cli
