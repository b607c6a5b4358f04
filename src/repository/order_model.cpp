#include "repository/order_model.h"

#include "repository/unit_of_work.h"

namespace tarvel {

using M = OrderModel;

const db::TableDef& OrderModel::definition() {
    static const db::TableDef def = [] {
        db::TableDef t;
        t.name = "orders";
        t.columns = {
            db::primary_key("internal_id", &M::internal_id),
            db::column("id", "INTEGER", &M::id, true),
            db::column("bot_id", "INTEGER", &M::bot_id, true),
            db::column("symbol", "TEXT", &M::symbol, true),
            db::column("type", "TEXT", &M::type, true),
            db::column("price", "FLOAT", &M::price, true),
            db::column("amount", "FLOAT", &M::amount, true),
            db::column("cost", "FLOAT", &M::cost, true),
            db::column("side", "TEXT", &M::side, true),
            db::column("timestamp", "INTEGER", &M::timestamp, true),
            db::column("status", "TEXT", &M::status, true),
        };
        t.make = [] { return std::make_shared<OrderModel>(); };
        return t;
    }();
    return def;
}

void OrderModel::delete_(std::int64_t bot_id) {
    db::UnitOfWork::current()->bulk_delete(
        definition(), "bot_id = ?", {bot_id},
        [bot_id](const db::Record& r) { return static_cast<const M&>(r).bot_id == bot_id; });
}

std::vector<std::shared_ptr<OrderModel>> OrderModel::get(std::int64_t bot_id) {
    return db::UnitOfWork::cast<OrderModel>(
        db::UnitOfWork::current()->query(definition(), "bot_id = ?", {bot_id}));
}

void OrderModel::commit() {
    db::UnitOfWork::current()->commit();
}

}  // namespace tarvel
