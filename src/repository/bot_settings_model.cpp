#include "repository/bot_settings_model.h"

#include "repository/unit_of_work.h"

namespace tarvel {

BotSettingsModel::BotSettingsModel()
    : open_orders(2),
      first_step(0.1),
      order_step(0.2),
      step_plus(0.4),
      martingale(18.0),
      profit(0.5),
      reload(0.5),
      order_size(3.4),
      interval(2),
      limit_in_percent(1),
      balance_limit_p(100.0),
      balance_limit_n(0.0) {}

const db::TableDef& BotSettingsModel::definition() {
    static const db::TableDef def = [] {
        db::TableDef t;
        t.name = "bot_settings";
        t.columns = {
            db::primary_key("id", &BotSettingsModel::id),
            db::column("bot_id", "INTEGER", &BotSettingsModel::bot_id),
            db::column("open_orders", "INTEGER", &BotSettingsModel::open_orders, true, "2"),
            db::column("first_step", "FLOAT", &BotSettingsModel::first_step, true, "0.1"),
            db::column("order_step", "FLOAT", &BotSettingsModel::order_step, true, "0.2"),
            db::column("step_plus", "FLOAT", &BotSettingsModel::step_plus, true, "0.4"),
            db::column("martingale", "FLOAT", &BotSettingsModel::martingale, true, "18.0"),
            db::column("profit", "FLOAT", &BotSettingsModel::profit, true, "0.5"),
            db::column("reload", "FLOAT", &BotSettingsModel::reload, true, "0.5"),
            db::column("order_size", "FLOAT", &BotSettingsModel::order_size, true, "3.4"),
            db::column("interval", "FLOAT", &BotSettingsModel::interval, true, "2"),
            db::column("limit_in_percent", "INTEGER", &BotSettingsModel::limit_in_percent, true),
            db::column("balance_limit_p", "FLOAT", &BotSettingsModel::balance_limit_p, true,
                       "100.0"),
            db::column("balance_limit_n", "FLOAT", &BotSettingsModel::balance_limit_n, true,
                       "100.0"),
        };
        t.columns[1].references = "bots (id)";
        t.make = [] { return std::make_shared<BotSettingsModel>(); };
        return t;
    }();
    return def;
}

void BotSettingsModel::delete_(std::int64_t bot_id) {
    db::UnitOfWork::current()->bulk_delete(
        definition(), "bot_id = ?", {bot_id}, [bot_id](const db::Record& r) {
            return static_cast<const BotSettingsModel&>(r).bot_id == bot_id;
        });
}

void BotSettingsModel::commit() {
    db::UnitOfWork::current()->commit();
}

}  // namespace tarvel
