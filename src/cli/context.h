#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tarvel {
class Gateway;
class Settings;
}  // namespace tarvel

namespace tarvel::cli {

// The objects that live for the whole run, window or service.
struct Context {
    std::string app_path;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Gateway> gateway;
};

// Start-up up to the first bot: checks and opens trade.db in `dir`, loads the settings store,
// takes the `exchange_connection` setting, puts the key file's secret in the store and brings
// the exchanges table in line. Throws StartupError (the file, the reason and what to do) for
// anything that ends the start. The context is never destroyed: daemon threads keep using it.
Context& open_context(const std::filesystem::path& dir);

}  // namespace tarvel::cli
