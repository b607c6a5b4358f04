#include "repository/row_model.h"

#include "repository/unit_of_work.h"

namespace tarvel {

const db::TableDef& RowModel::definition() {
    static const db::TableDef def = [] {
        db::TableDef t;
        t.name = "rows";
        t.columns = {
            db::primary_key("id", &RowModel::id),
            db::column("grid_id", "INTEGER", &RowModel::grid_id),
            db::column("bot_id", "INTEGER", &RowModel::bot_id, true),
            db::column("step", "INTEGER", &RowModel::step, true),
            db::column("price", "FLOAT", &RowModel::price, true),
            db::column("amount", "FLOAT", &RowModel::amount, true),
            db::column("cost", "FLOAT", &RowModel::cost, true),
            db::column("profit_price", "FLOAT", &RowModel::profit_price, true),
            db::column("profit", "FLOAT", &RowModel::profit, true),
            db::column("sum_cost", "FLOAT", &RowModel::sum_cost, true),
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
        [bot_id](const db::Record& r) { return static_cast<const RowModel&>(r).bot_id == bot_id; });
}

std::vector<std::shared_ptr<RowModel>> RowModel::get(std::int64_t bot_id) {
    return db::UnitOfWork::cast<RowModel>(
        db::UnitOfWork::current()->query(definition(), "bot_id = ?", {bot_id}));
}

void RowModel::commit() {
    db::UnitOfWork::current()->commit();
}

}  // namespace tarvel
