#include "demo_setup.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "exchange/connection.h"
#include "exchange/exchanges.h"
#include "gateway/gateway.h"
#include "repository/bot_model.h"
#include "repository/bot_settings_model.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
#include "repository/unit_of_work.h"
#include "settings/installation_secret.h"
#include "settings/settings.h"

namespace tarvel::demo {

namespace {

using Json = nlohmann::ordered_json;

// Plain http:// to a loopback address with a port and nothing after it: the simulator's own
// form. Anything else could send the demo keys, or the program's orders, somewhere else.
bool loopback_url(const std::string& url, const char* scheme = "http") {
    for (const char* address : {"127.0.0.1:", "localhost:", "[::1]:"}) {
        const std::string prefix = std::string(scheme) + "://" + address;
        if (url.rfind(prefix, 0) != 0) {
            continue;
        }
        const std::string port = url.substr(prefix.size());
        return !port.empty() && port.size() <= 5 &&
               std::all_of(port.begin(), port.end(),
                           [](unsigned char c) { return std::isdigit(c) != 0; }) &&
               std::stoi(port) > 0 && std::stoi(port) <= 65535;
    }
    return false;
}

std::string text_field(const Json& object, const char* name, const std::string& where) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) {
        throw SetupError("the simulator's first line has no " + std::string(name) + " for " +
                         where);
    }
    return it->get<std::string>();
}

void open_db(const std::filesystem::path& dir) {
    // The same URL form as the program's start-up: "/" before the file name on every platform.
    db::init_db("sqlite:///" + std::filesystem::absolute(dir).generic_string() + "/trade.db");
}

// Refuses a directory whose keys or bots the setup would put at risk: one that trades on the
// live exchanges; for the demo also one on the test networks (the simulator's keys would replace
// the stored test keys) and one whose setting the program refuses (nothing says whether its
// keys are live ones). The test networks' setup rewrites a refused setting, since it keeps the
// stored keys as they are.
void refuse_at_risk(const std::filesystem::path& dir, const Settings& settings, bool demo) {
    const std::string text = settings.get_setting(kConnectionSetting);
    const bool refused_setting =
        !ConnectionSetting::parse(text, Exchanges::available).problems.empty();
    const Venue venue = venue_of(text);
    if (venue == Venue::kSimulator || (!demo && (refused_setting || venue == Venue::kTestnet))) {
        return;
    }
    const auto keys = ExchangeModel::get_keys();
    const bool has_keys = std::any_of(keys.begin(), keys.end(), [](const auto& row) {
        return !row->public_key.empty() || !row->secret_key.empty();
    });
    if (!has_keys && BotModel::get_all().empty()) {
        return;
    }
    const std::string file = (dir / "trade.db").string();
    if (refused_setting) {
        throw SetupError(file +
                         " has an exchange_connection setting the program refuses, and it holds "
                         "keys or bots that may be live ones, which the demo would replace: "
                         "scripts/run --testnet rewrites the setting and keeps the keys, or "
                         "use a directory of its own for the demo");
    }
    if (venue == Venue::kTestnet) {
        throw SetupError(file +
                         " trades on the exchanges' test networks (it holds keys or bots there), "
                         "and the demo would replace its test keys with the simulator's: use a "
                         "directory of its own for the demo");
    }
    throw SetupError(file +
                     " trades on the live exchanges (it holds keys or bots there), and its "
                     "keys would be lost: use a directory of its own for the demo and the "
                     "test networks");
}

// Opens the directory's database with the settings store as the program's start-up leaves it:
// the installation secret in memory and a row for every exchange the program knows.
std::unique_ptr<Settings> open_store(const std::filesystem::path& dir, bool demo) {
    std::filesystem::create_directories(dir);
    open_db(dir);
    // The store's map and entries are shared by the process: start them from this file alone.
    Settings::reset_shared_state();
    auto settings = std::make_unique<Settings>();
    refuse_at_risk(dir, *settings, demo);
    settings->set("secret_key", InstallationSecret::load_or_create(dir));
    Gateway(*settings).update_exchanges();
    return settings;
}

// A first demo shows a bot ready to start: BTC/USDT long on the simulated Binance with the
// new-bot page's defaults, stopped until the user presses Start. A directory with bots of its
// own keeps them as they are.
void add_starter_bot() {
    if (!BotModel::get_all().empty()) {
        return;
    }
    auto uow = db::UnitOfWork::current();
    auto bot = std::make_shared<BotModel>();
    bot->exchange_name = "binance";
    bot->base_currency = "BTC";
    bot->stake_currency = "USDT";
    bot->strategy = Strategies::LONG;
    bot->state = State::STOPPED;
    bot->last_activity = clock::utc_seconds();
    uow->add(bot);
    BotModel::commit();
    auto s = std::make_shared<BotSettingsModel>();
    s->bot_id = bot->id;
    uow->add(s);
    BotSettingsModel::commit();
}

void finish() {
    // trade.db alone holds everything once the program opens it.
    db::checkpoint();
    db::init_db("sqlite://");
}

}  // namespace

SimulatorBanner SimulatorBanner::parse(const std::string& line) {
    const Json json = Json::parse(line, nullptr, false);
    if (!json.is_object()) {
        throw SetupError("the simulator's first line is not a JSON object");
    }
    SimulatorBanner banner;
    const auto url = json.find("url");
    if (url == json.end() || !url->is_string() || !loopback_url(url->get<std::string>())) {
        throw SetupError("the simulator's first line has no URL of the form http://127.0.0.1:PORT");
    }
    banner.url = url->get<std::string>();
    const auto streams = json.find("streams");
    if (streams != json.end()) {
        if (!streams->is_string() || !loopback_url(streams->get<std::string>(), "ws")) {
            throw SetupError(
                "the simulator's first line names streams not of the form ws://127.0.0.1:PORT");
        }
        banner.streams_url = streams->get<std::string>();
    }
    const auto accounts = json.find("accounts");
    if (accounts == json.end() || !accounts->is_array()) {
        throw SetupError("the simulator's first line has no accounts");
    }
    for (const Json& a : *accounts) {
        if (!a.is_object()) {
            throw SetupError("an account on the simulator's first line is not an object");
        }
        Account account;
        account.exchange = text_field(a, "exchange", "an account");
        const auto& known = Exchanges::available;
        if (std::find(known.begin(), known.end(), account.exchange) == known.end()) {
            throw SetupError("the simulator's first line has an account of an unknown exchange");
        }
        const auto seen =
            std::find_if(banner.accounts.begin(), banner.accounts.end(),
                         [&](const Account& b) { return b.exchange == account.exchange; });
        if (seen != banner.accounts.end()) {
            throw SetupError("the simulator's first line has two accounts of " + account.exchange);
        }
        account.api_key = text_field(a, "apiKey", account.exchange);
        account.secret = text_field(a, "secret", account.exchange);
        if (account.exchange == "okx") {
            account.passphrase = text_field(a, "passphrase", account.exchange);
        }
        banner.accounts.push_back(std::move(account));
    }
    for (const auto& name : Exchanges::available) {
        if (std::none_of(banner.accounts.begin(), banner.accounts.end(),
                         [&](const Account& a) { return a.exchange == name; })) {
            throw SetupError("the simulator's first line has no account of " + name);
        }
    }
    return banner;
}

std::string simulator_connection(const std::string& url, const std::string& streams_url) {
    Json setting = Json::object();
    for (const auto& name : Exchanges::available) {
        setting[name] = Json{{"base_url", url}};
        if (!streams_url.empty()) {
            setting[name]["stream_url"] = streams_url;
        }
    }
    return setting.dump();
}

std::string testnet_connection() {
    return Json{{"binance", {{"base_url", "https://testnet.binance.vision"}}},
                {"okx", {{"demo_trading", true}}}}
        .dump();
}

Venue venue_of(const std::string& connection_text) {
    if (connection_text.empty()) {
        return Venue::kLive;
    }
    const auto setting = ConnectionSetting::parse(connection_text, Exchanges::available);
    if (!setting.problems.empty()) {
        // The program opens no adapter for a part it cannot trust; the demo leaves such a
        // directory alone all the same, since nothing says where its keys belong.
        return Venue::kLive;
    }
    bool all_simulator = true;
    for (const auto& name : Exchanges::available) {
        const auto mode = setting.modes.find(name);
        if (mode == setting.modes.end() || mode->second == ConnectionMode::kProduction) {
            return Venue::kLive;
        }
        all_simulator = all_simulator && mode->second == ConnectionMode::kSimulator;
    }
    return all_simulator ? Venue::kSimulator : Venue::kTestnet;
}

void setup_simulator(const std::filesystem::path& dir, const SimulatorBanner& banner) {
    auto settings = open_store(dir, true);
    Settings::save(kConnectionSetting, simulator_connection(banner.url, banner.streams_url));
    for (const auto& account : banner.accounts) {
        auto row = ExchangeModel::get_key(account.exchange);
        if (!row) {
            throw SetupError("the exchanges table has no row for " + account.exchange);
        }
        // As the keys panel stores keys that passed their test: the secret and the pass phrase
        // (even an empty one) enciphered, marked working.
        row->public_key = account.api_key;
        row->secret_key = settings->encrypt_exchange_secret(account.secret);
        row->password = settings->encrypt_exchange_secret(account.passphrase);
        row->good_key = true;
        ExchangeModel::commit();
        settings->set_exchange(*row);
    }
    add_starter_bot();
    finish();
}

void setup_testnet(const std::filesystem::path& dir) {
    auto settings = open_store(dir, false);
    Settings::save(kConnectionSetting, testnet_connection());
    finish();
}

}  // namespace tarvel::demo
