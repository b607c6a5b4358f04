#include "repository/ledger_model.h"

#include "repository/unit_of_work.h"

namespace tarvel {

const db::TableDef& LedgerModel::definition() {
    static const db::TableDef def = [] {
        db::TableDef t;
        t.name = "ledger";
        t.columns = {
            db::primary_key("id", &LedgerModel::id),
            db::column("bot_id", "INTEGER", &LedgerModel::bot_id, true),
            db::column("client_id", "VARCHAR(36)", &LedgerModel::client_id, true),
            db::column("round", "INTEGER", &LedgerModel::round, true),
            db::column("role", "VARCHAR(12)", &LedgerModel::role, true),
            db::column("row", "INTEGER", &LedgerModel::row, true, "0"),
            db::column("attempt", "INTEGER", &LedgerModel::attempt, true, "0"),
            db::column("pair", "TEXT", &LedgerModel::pair, true),
            db::column("side", "VARCHAR(4)", &LedgerModel::side, true),
            db::column("type", "VARCHAR(6)", &LedgerModel::type, true),
            db::column("price", "FLOAT", &LedgerModel::price, true, "0.0"),
            db::column("amount", "FLOAT", &LedgerModel::amount, true, "0.0"),
            db::column("state", "VARCHAR(9)", &LedgerModel::state, true),
            db::column("exchange_id", "TEXT", &LedgerModel::exchange_id, true, "''"),
            db::column("filled", "FLOAT", &LedgerModel::filled, true, "0.0"),
            db::column("cost", "FLOAT", &LedgerModel::cost, true, "0.0"),
            db::column("fees", "TEXT", &LedgerModel::fees, true, "'{}'"),
            db::column("created_at", "INTEGER", &LedgerModel::created_at, true),
            db::column("updated_at", "INTEGER", &LedgerModel::updated_at, true),
            db::column("booked", "INTEGER", &LedgerModel::booked, true, "0"),
            db::column("booked_filled", "FLOAT", &LedgerModel::booked_filled, true, "0.0"),
            db::column("booked_cost", "FLOAT", &LedgerModel::booked_cost, true, "0.0"),
            db::column("fee_value", "FLOAT", &LedgerModel::fee_value, true, "0.0"),
            db::column("fees_valued", "TEXT", &LedgerModel::fees_valued, true, "''"),
        };
        // A client order id names one placement of the account: two entries never share one.
        t.indexes = {"CREATE UNIQUE INDEX IF NOT EXISTS ledger_client_id ON ledger (client_id)",
                     "CREATE INDEX IF NOT EXISTS ledger_bot_round ON ledger (bot_id, round)"};
        t.make = [] { return std::make_shared<LedgerModel>(); };
        return t;
    }();
    return def;
}

bool LedgerModel::final() const {
    return state == "filled" || state == "cancelled" || state == "rejected";
}

std::vector<std::shared_ptr<LedgerModel>> LedgerModel::live(std::int64_t bot_id,
                                                            std::int64_t round) {
    return db::UnitOfWork::cast<LedgerModel>(db::UnitOfWork::current()->query(
        definition(),
        "bot_id = ? AND (round >= ? OR booked = 1 OR state IN ('sent', 'unknown', 'open'))",
        {bot_id, round}));
}

std::shared_ptr<LedgerModel> LedgerModel::by_client_id(std::int64_t bot_id,
                                                       const std::string& client_id) {
    auto found = db::UnitOfWork::cast<LedgerModel>(db::UnitOfWork::current()->query(
        definition(), "bot_id = ? AND client_id = ?", {bot_id, client_id}));
    return found.empty() ? nullptr : found.front();
}

std::vector<std::shared_ptr<LedgerModel>> LedgerModel::of_round(std::int64_t bot_id,
                                                                std::int64_t round) {
    return db::UnitOfWork::cast<LedgerModel>(db::UnitOfWork::current()->query(
        definition(), "bot_id = ? AND round = ?", {bot_id, round}));
}

std::int64_t LedgerModel::max_round(std::int64_t bot_id) {
    auto last = db::UnitOfWork::cast<LedgerModel>(db::UnitOfWork::current()->query(
        definition(), "bot_id = ?", {bot_id}, "round DESC LIMIT 1"));
    return last.empty() ? 0 : last.front()->round;
}

void LedgerModel::delete_(std::int64_t bot_id) {
    db::UnitOfWork::current()->bulk_delete(
        definition(), "bot_id = ?", {bot_id}, [bot_id](const db::Record& r) {
            return static_cast<const LedgerModel&>(r).bot_id == bot_id;
        });
}

void LedgerModel::commit() {
    db::UnitOfWork::current()->commit();
}

}  // namespace tarvel
