#include "repository/row_model.h"

#include "repository/unit_of_work.h"

namespace tarvel {

using M = RowModel;

const db::TableDef& RowModel::definition() {
    static const db::TableDef def = [] {
        db::TableDef t;
        t.name = "rows";
        t.columns = {
            db::primary_key("id", &M::id),
            db::column("grid_id", "INTEGER", &M::grid_id),
            db::column("bot_id", "INTEGER", &M::bot_id, true),
            db::column("step", "INTEGER", &M::step, true),
            db::column("price", "FLOAT", &M::price, true),
            db::column("amount", "FLOAT", &M::amount, true),
            db::column("cost", "FLOAT", &M::cost, true),
            db::column("profit_price", "FLOAT", &M::profit_price, true),
            db::column("profit", "FLOAT", &M::profit, true),
            db::column("sum_cost", "FLOAT", &M::sum_cost, true),
        };
        t.columns[1].references = "grids (id)";
        t.make = [] { return std::make_shared<RowModel>(); };
        return t;
    }();
    return def;
}

void RowModel::delete_(std::int64_t bot_id) {
    db::UnitOfWork::current()->bulk_delete(
        definition(), "bot_id = ?", {bot_id},
        [bot_id](const db::Record& r) { return static_cast<const M&>(r).bot_id == bot_id; });
}

std::vector<std::shared_ptr<RowModel>> RowModel::get(std::int64_t bot_id) {
    return db::UnitOfWork::cast<RowModel>(
        db::UnitOfWork::current()->query(definition(), "bot_id = ?", {bot_id}));
}

void RowModel::commit() {
    db::UnitOfWork::current()->commit();
}

}  // namespace tarvel
