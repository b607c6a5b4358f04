#include "repository/round_model.h"

#include "repository/unit_of_work.h"

namespace tarvel {

const db::TableDef& RoundModel::definition() {
    static const db::TableDef def = [] {
        db::TableDef t;
        t.name = "rounds";
        t.columns = {
            db::primary_key("id", &RoundModel::id),
            db::column("bot_id", "INTEGER", &RoundModel::bot_id, true),
            db::column("round", "INTEGER", &RoundModel::round, true),
            db::column("pair", "TEXT", &RoundModel::pair, true, "''"),
            db::column("strategy", "VARCHAR(5)", &RoundModel::strategy, true, "'LONG'"),
            db::column("started_at", "INTEGER", &RoundModel::started_at, true, "0"),
            db::column("ended_at", "INTEGER", &RoundModel::ended_at, true, "0"),
            db::column("end_kind", "VARCHAR(12)", &RoundModel::end_kind, true, "''"),
            db::column("entries_filled", "INTEGER", &RoundModel::entries_filled, true, "0"),
            db::column("bought", "FLOAT", &RoundModel::bought, true, "0.0"),
            db::column("bought_cost", "FLOAT", &RoundModel::bought_cost, true, "0.0"),
            db::column("bought_price", "FLOAT", &RoundModel::bought_price, true, "0.0"),
            db::column("sold", "FLOAT", &RoundModel::sold, true, "0.0"),
            db::column("sold_cost", "FLOAT", &RoundModel::sold_cost, true, "0.0"),
            db::column("sold_price", "FLOAT", &RoundModel::sold_price, true, "0.0"),
            db::column("fees", "TEXT", &RoundModel::fees, true, "'{}'"),
            db::column("fees_value", "FLOAT", &RoundModel::fees_value, true, "0.0"),
            db::column("profit", "FLOAT", &RoundModel::profit, true, "0.0"),
            db::column("profit_coin", "VARCHAR(25)", &RoundModel::profit_coin, true, "''"),
            db::column("profit_quote", "FLOAT", &RoundModel::profit_quote, true, "0.0"),
            db::column("profit_percent", "FLOAT", &RoundModel::profit_percent, true, "0.0"),
            db::column("orders", "TEXT", &RoundModel::orders, true, "'[]'"),
            db::column("updated_at", "INTEGER", &RoundModel::updated_at, true, "0"),
        };
        t.indexes = {
            // One row per round of a bot: a restart finds the row it wrote, never a second one.
            "CREATE UNIQUE INDEX IF NOT EXISTS rounds_bot_round ON rounds (bot_id, round)",
            // The dashboard's sums: per day over the last days, and per bot over all time (a
            // covering index, so that the pass over every round reads no row itself).
            "CREATE INDEX IF NOT EXISTS rounds_ended ON rounds (ended_at, profit_coin, profit)",
            "CREATE INDEX IF NOT EXISTS rounds_bot_profit ON rounds "
            "(bot_id, end_kind, ended_at, profit)",
            // A file of an older version: the rounds it booked are one row per bot, holding the
            // bot's profit as it stood. A bot of this version never has a profit without a row
            // (every booking writes one), so the statement finds nothing to do on later opens.
            "INSERT INTO rounds (bot_id, round, pair, strategy, started_at, ended_at, end_kind, "
            "profit, profit_coin, profit_quote, updated_at) "
            "SELECT b.id, 0, COALESCE(b.base_currency, '') || '/' || "
            "COALESCE(b.stake_currency, ''), COALESCE(b.strategy, 'LONG'), 0, "
            "COALESCE(b.last_activity, 0) * 1000, 'summary', b.profit, "
            "CASE WHEN b.strategy = 'SHORT' THEN COALESCE(b.base_currency, '') "
            "ELSE COALESCE(b.stake_currency, '') END, "
            "CASE WHEN b.strategy = 'SHORT' THEN 0.0 ELSE b.profit END, "
            "COALESCE(b.last_activity, 0) * 1000 FROM bots b "
            "WHERE COALESCE(b.profit, 0.0) != 0.0 AND NOT EXISTS "
            "(SELECT 1 FROM rounds r WHERE r.bot_id = b.id)",
        };
        t.make = [] { return std::make_shared<RoundModel>(); };
        return t;
    }();
    return def;
}

std::shared_ptr<RoundModel> RoundModel::get(std::int64_t bot_id, std::int64_t round) {
    auto found = db::UnitOfWork::cast<RoundModel>(db::UnitOfWork::current()->query(
        definition(), "bot_id = ? AND round = ?", {bot_id, round}));
    return found.empty() ? nullptr : found.front();
}

std::vector<std::shared_ptr<RoundModel>> RoundModel::of_bot(std::int64_t bot_id) {
    return db::UnitOfWork::cast<RoundModel>(
        db::UnitOfWork::current()->query(definition(), "bot_id = ?", {bot_id}, "round"));
}

std::optional<double> RoundModel::last_booked_profit(std::int64_t bot_id) {
    auto uow = db::UnitOfWork::current();
    // The newest booked row alone (the order clause ends with the limit): a bot of many rounds
    // is not read whole for one figure.
    const auto rows = db::UnitOfWork::cast<RoundModel>(
        uow->query(definition(), "bot_id = ? AND end_kind IN (?, ?, ?)",
                   {bot_id, std::string(kTakeProfit), std::string(kSellAll), std::string(kCarried)},
                   "ended_at DESC, round DESC LIMIT 1"));
    if (rows.empty()) {
        return std::nullopt;
    }
    const double profit = rows.front()->profit;
    // Read for its figure only: the worker keeps the rows it writes in a unit of work of its own.
    uow->forget(*rows.front());
    return profit;
}

void RoundModel::delete_(std::int64_t bot_id) {
    db::UnitOfWork::current()->bulk_delete(
        definition(), "bot_id = ?", {bot_id}, [bot_id](const db::Record& r) {
            return static_cast<const RoundModel&>(r).bot_id == bot_id;
        });
}

void RoundModel::delete_round(std::int64_t bot_id, std::int64_t round) {
    db::UnitOfWork::current()->bulk_delete(definition(), "bot_id = ? AND round = ?",
                                           {bot_id, round}, [bot_id, round](const db::Record& r) {
                                               const auto& row = static_cast<const RoundModel&>(r);
                                               return row.bot_id == bot_id && row.round == round;
                                           });
}

void RoundModel::commit() {
    db::UnitOfWork::current()->commit();
}

}  // namespace tarvel
