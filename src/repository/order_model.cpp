#include "repository/order_model.h"

#include "repository/unit_of_work.h"

namespace tarvel {

const db::TableDef& OrderModel::definition() {
    static const db::TableDef def = [] {
        db::TableDef t;
        t.name = "orders";
        t.columns = {
            db::primary_key("internal_id", &OrderModel::internal_id),
            db::column("id", "INTEGER", &OrderModel::id, true),
            db::column("bot_id", "INTEGER", &OrderModel::bot_id, true),
            db::column("symbol", "TEXT", &OrderModel::symbol, true),
            db::column("type", "TEXT", &OrderModel::type, true),
            db::column("price", "FLOAT", &OrderModel::price, true),
            db::column("amount", "FLOAT", &OrderModel::amount, true),
            db::column("cost", "FLOAT", &OrderModel::cost, true),
            db::column("side", "TEXT", &OrderModel::side, true),
            db::column("timestamp", "INTEGER", &OrderModel::timestamp, true),
            db::column("status", "TEXT", &OrderModel::status, true),
        };
        t.make = [] { return std::make_shared<OrderModel>(); };
        return t;
    }();
    return def;
}

void OrderModel::delete_(std::int64_t bot_id) {
    db::UnitOfWork::current()->bulk_delete(
        definition(), "bot_id = ?", {bot_id}, [bot_id](const db::Record& r) {
            return static_cast<const OrderModel&>(r).bot_id == bot_id;
        });
}

std::vector<std::shared_ptr<OrderModel>> OrderModel::get(std::int64_t bot_id) {
    return db::UnitOfWork::cast<OrderModel>(
        db::UnitOfWork::current()->query(definition(), "bot_id = ?", {bot_id}));
}

void OrderModel::commit() {
    db::UnitOfWork::current()->commit();
}

}  // namespace tarvel
