#include "repository/bot_model.h"

#include <cstdio>

#include "base/clock.h"
#include "exchange/common.h"
#include "repository/unit_of_work.h"

namespace tarvel {

namespace {

std::mutex& factory_mutex() {
    static std::mutex m;
    return m;
}

std::function<std::shared_ptr<BotModel>()>& factory() {
    static auto* f =
        new std::function<std::shared_ptr<BotModel>()>([] { return std::make_shared<BotModel>(); });
    return *f;
}

}  // namespace

void BotModel::set_record_factory(std::function<std::shared_ptr<BotModel>()> make) {
    std::lock_guard lock(factory_mutex());
    factory() = make ? std::move(make) : [] { return std::make_shared<BotModel>(); };
}

BotModel::BotModel() : state(State::STOPPED), profit(0.0) {}

BotModel::BotModel(const BotModel& other)
    : db::Record(other),
      id(other.id),
      exchange_name(other.exchange_name),
      trading_mode(other.trading_mode),
      base_currency(other.base_currency),
      stake_currency(other.stake_currency),
      strategy(other.strategy),
      state(other.state),
      profit(other.profit),
      last_activity(other.last_activity) {}

const db::TableDef& BotModel::definition() {
    static const db::TableDef def = [] {
        db::TableDef t;
        t.name = "bots";
        t.columns = {
            db::primary_key("id", &BotModel::id),
            db::column("exchange_name", "VARCHAR(25)", &BotModel::exchange_name, true),
            db::column("trading_mode", "VARCHAR(7)", &BotModel::trading_mode),
            db::column("base_currency", "VARCHAR(25)", &BotModel::base_currency),
            db::column("stake_currency", "VARCHAR(25)", &BotModel::stake_currency),
            db::column("strategy", "VARCHAR(5)", &BotModel::strategy),
            db::column("state", "VARCHAR(13)", &BotModel::state),
            db::column("profit", "FLOAT", &BotModel::profit, false, "0.0"),
            db::column("last_activity", "INTEGER", &BotModel::last_activity, true),
        };
        t.make = []() -> std::shared_ptr<db::Record> {
            std::function<std::shared_ptr<BotModel>()> make;
            {
                std::lock_guard lock(factory_mutex());
                make = factory();
            }
            return make();
        };
        return t;
    }();
    return def;
}

std::shared_ptr<BotSettingsModel> BotModel::settings() {
    std::lock_guard lock(settings_mutex_);
    if (!settings_loaded_) {
        auto uow = owner();
        if (!uow) {
            uow = db::UnitOfWork::current();
        }
        auto found = uow->query(BotSettingsModel::definition(), "bot_id = ?", {id});
        settings_ = found.empty() ? nullptr : std::static_pointer_cast<BotSettingsModel>(found[0]);
        settings_loaded_ = true;
    }
    return settings_;
}

void BotModel::set_settings(std::shared_ptr<BotSettingsModel> settings) {
    std::lock_guard lock(settings_mutex_);
    settings_ = std::move(settings);
    settings_loaded_ = true;
}

void BotModel::updated(std::int64_t bot_id, std::int64_t last_activity) {
    db::UnitOfWork::current()->bulk_update(
        definition(), {{"last_activity", last_activity}}, "id = ?", {bot_id},
        [bot_id](const db::Record& r) { return static_cast<const BotModel&>(r).id == bot_id; });
}

void BotModel::update_state(std::int64_t bot_id, const std::string& state) {
    static const auto wrapped = retrier("update_state", [](std::int64_t id, const std::string& s) {
        try {
            db::UnitOfWork::current()->bulk_update(
                definition(), {{"state", s}, {"last_activity", clock::utc_seconds()}}, "id = ?",
                {id},
                [id](const db::Record& r) { return static_cast<const BotModel&>(r).id == id; });
        } catch (const std::exception& e) {
            std::printf("%s\n", e.what());
            std::fflush(stdout);
        }
    });
    wrapped(bot_id, state);
}

void BotModel::update_profit(std::int64_t bot_id, double profit) {
    db::UnitOfWork::current()->bulk_update(
        definition(), {{"profit", profit}, {"last_activity", clock::utc_seconds()}}, "id = ?",
        {bot_id},
        [bot_id](const db::Record& r) { return static_cast<const BotModel&>(r).id == bot_id; });
}

void BotModel::commit_profit(std::int64_t bot_id, const std::function<double()>& profit,
                             const std::string& state) {
    db::UnitOfWork::current()->commit_with(
        definition(),
        [&] {
            std::vector<std::pair<std::string, db::Value>> set = {
                {"profit", profit()}, {"last_activity", clock::utc_seconds()}};
            if (!state.empty()) {
                set.emplace_back("state", state);
            }
            return set;
        },
        "id = ?", {bot_id},
        [bot_id](const db::Record& r) { return static_cast<const BotModel&>(r).id == bot_id; });
}

void BotModel::commit_state(std::int64_t bot_id, const std::string& state) {
    db::UnitOfWork::current()->commit_with(
        definition(),
        [&] {
            return std::vector<std::pair<std::string, db::Value>>{
                {"state", state}, {"last_activity", clock::utc_seconds()}};
        },
        "id = ?", {bot_id},
        [bot_id](const db::Record& r) { return static_cast<const BotModel&>(r).id == bot_id; });
}

void BotModel::delete_(std::int64_t bot_id) {
    db::UnitOfWork::current()->bulk_delete(
        definition(), "id = ?", {bot_id},
        [bot_id](const db::Record& r) { return static_cast<const BotModel&>(r).id == bot_id; });
}

void BotModel::commit() {
    db::UnitOfWork::current()->commit();
}

std::int64_t BotModel::count(const std::string& base, const std::string& stake,
                             const std::string& strategy, const std::string& exchange_name) {
    return db::UnitOfWork::current()->count(
        definition(),
        "base_currency = ? AND stake_currency = ? AND strategy = ? AND exchange_name = ?",
        {base, stake, strategy, exchange_name});
}

std::shared_ptr<BotModel> BotModel::get(std::int64_t bot_id) {
    auto found = db::UnitOfWork::current()->query(definition(), "id = ?", {bot_id});
    return found.empty() ? nullptr : std::static_pointer_cast<BotModel>(found[0]);
}

std::vector<std::shared_ptr<BotModel>> BotModel::get_all() {
    return db::UnitOfWork::cast<BotModel>(
        db::UnitOfWork::current()->query(definition(), "", {}, "last_activity DESC"));
}

}  // namespace tarvel
