#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "base/logging.h"
#include "gateway/gateway.h"
#include "repository/db.h"
#include "settings/installation_secret.h"
#include "settings/settings.h"

namespace tarvel {

// The objects that live for the whole run.
class Main {
  public:
    Main() : app_path(std::filesystem::absolute(std::filesystem::current_path()).generic_string()) {
        // The separator before the file name is always "/", whatever the platform's own.
        db::init_db("sqlite:///" + app_path + "/trade.db");
        settings = std::make_unique<Settings>();
        gateway = std::make_unique<Gateway>(*settings);
    }

    std::string app_path;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Gateway> gateway;
};

}  // namespace tarvel

int main(int /*argc*/, char** /*argv*/) {
    using namespace tarvel;
    int code = 0;
    try {
        Main app;
        // The secret must be in the store before the stored exchange secrets are deciphered.
        app.settings->set("secret_key", InstallationSecret::load_or_create(app.app_path));
        app.gateway->update_exchanges();
        std::printf("Tarvel %s: %s/trade.db is ready with %zu exchanges.\n", Settings::version,
                    app.app_path.c_str(), app.settings->exchanges().size());
        std::printf("The main window comes in a later version; nothing more to do for now.\n");
        // The run ends without closing the database: trade.db alone must hold what it wrote.
        db::checkpoint();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        code = 1;
    }
    std::fflush(stdout);
    logging::flush();
    // Daemon threads are never joined: end without running static destructors under them.
    std::_Exit(code);
}
