#include "cli/context.h"

#include <exception>

#include "cli/startup.h"
#include "exchange/connection.h"
#include "exchange/exchanges.h"
#include "gateway/gateway.h"
#include "repository/db.h"
#include "settings/installation_secret.h"
#include "settings/settings.h"

namespace tarvel::cli {

Context& open_context(const std::filesystem::path& dir) {
    auto* context = new Context();
    context->app_path = std::filesystem::absolute(dir).generic_string();
    check_database(dir);
    const auto file = std::filesystem::path(context->app_path) / "trade.db";
    try {
        // The separator before the file name is always "/", whatever the platform's own.
        db::init_db("sqlite:///" + context->app_path + "/trade.db");
        context->settings = std::make_unique<Settings>();
    } catch (const std::exception& e) {
        throw StartupError(database_failure(file, e.what()));
    }
    // Before the registry starts opening adapters: they and the key test reach the exchanges
    // the way this setting says.
    Exchanges::configure_connection(context->settings->get_setting(kConnectionSetting));
    context->gateway = std::make_unique<Gateway>(*context->settings);
    try {
        // The secret must be in the store before the stored exchange secrets are deciphered.
        context->settings->set("secret_key", InstallationSecret::load_or_create(context->app_path));
    } catch (const KeyFileError& e) {
        throw StartupError(e.what());
    }
    try {
        context->gateway->update_exchanges();
    } catch (const std::exception& e) {
        throw StartupError(database_failure(file, e.what()));
    }
    return *context;
}

}  // namespace tarvel::cli
