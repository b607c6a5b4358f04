#include "repository/grid_model.h"

#include "repository/database_error.h"
#include "repository/unit_of_work.h"

namespace tarvel {

GridModel::GridModel() = default;

std::vector<std::shared_ptr<RowModel>> GridModel::rows_now() const {
    std::lock_guard lock(mutex);
    return rows;
}

nlohmann::ordered_json GridModel::order_of(const RowModel& row) const {
    std::lock_guard lock(mutex);
    return row.order;
}

GridModel::GridModel(const GridModel& other)
    : db::Record(other),
      id(other.id),
      bot_id(other.bot_id),
      start_at(other.start_at),
      take_profit_order_id(other.take_profit_order_id),
      first_step(other.first_step),
      order_step(other.order_step),
      step_plus(other.step_plus),
      martingale(other.martingale),
      profit(other.profit),
      order_size(other.order_size),
      balance_limit(other.balance_limit),
      remainder(other.remainder),
      start_balance(other.start_balance),
      total_cost(other.total_cost),
      total_amount(other.total_amount),
      start_price(other.start_price),
      reload_price(other.reload_price),
      error(other.error),
      round(other.round),
      reload(other.reload),
      take_profit_order(other.take_profit_order),
      take_profit_price(other.take_profit_price),
      take_profit_amount(other.take_profit_amount),
      current_total_cost(other.current_total_cost),
      current_total_amount(other.current_total_amount),
      updated(other.updated),
      rows(other.rows),
      in_orders(other.in_orders),
      sold_parts(other.sold_parts) {}

const db::TableDef& GridModel::definition() {
    static const db::TableDef def = [] {
        db::TableDef t;
        t.name = "grids";
        t.columns = {
            db::primary_key("id", &GridModel::id),
            db::column("bot_id", "INTEGER", &GridModel::bot_id, true),
            db::column("start_at", "INTEGER", &GridModel::start_at, true),
            db::column("take_profit_order_id", "TEXT", &GridModel::take_profit_order_id, true,
                       "''"),
            db::column("first_step", "FLOAT", &GridModel::first_step, true, "0.02"),
            db::column("order_step", "FLOAT", &GridModel::order_step, true, "0.8"),
            db::column("step_plus", "FLOAT", &GridModel::step_plus, true, "1.3"),
            db::column("martingale", "FLOAT", &GridModel::martingale, true, "20.0"),
            db::column("profit", "FLOAT", &GridModel::profit, true, "0.5"),
            db::column("order_size", "FLOAT", &GridModel::order_size, true, "5.2"),
            db::column("balance_limit", "FLOAT", &GridModel::balance_limit, true, "100.0"),
            db::column("remainder", "FLOAT", &GridModel::remainder, true, "0.0"),
            db::column("start_balance", "FLOAT", &GridModel::start_balance, true, "0.0"),
            db::column("total_cost", "FLOAT", &GridModel::total_cost, true, "0.0"),
            db::column("total_amount", "FLOAT", &GridModel::total_amount, true, "0.0"),
            db::column("start_price", "FLOAT", &GridModel::start_price, true, "0.0"),
            db::column("reload_price", "FLOAT", &GridModel::reload_price, true, "0.0"),
            db::column("error", "TEXT", &GridModel::error),
            db::column("round", "INTEGER", &GridModel::round, true, "0"),
        };
        t.make = [] { return std::make_shared<GridModel>(); };
        return t;
    }();
    return def;
}

void GridModel::copy_settings(const BotSettingsModel& settings) {
    std::lock_guard lock(mutex);
    first_step = settings.first_step;
    order_step = settings.order_step;
    step_plus = settings.step_plus;
    martingale = settings.martingale;
    order_size = settings.order_size;
    profit = settings.profit;
    bot_id = settings.bot_id.value_or(0);
}

std::shared_ptr<GridModel> GridModel::get_or_create(const BotSettingsModel& settings) {
    auto uow = db::UnitOfWork::current();
    auto found = uow->query(definition(), "bot_id = ?", {db::to_sql(settings.bot_id)});
    if (!found.empty()) {
        return std::static_pointer_cast<GridModel>(found.front());
    }
    auto grid = std::make_shared<GridModel>();
    grid->copy_settings(settings);
    uow->add(grid);
    uow->commit();
    return grid;
}

void GridModel::delete_(std::int64_t bot_id) {
    db::UnitOfWork::current()->bulk_delete(
        definition(), "bot_id = ?", {bot_id}, [bot_id](const db::Record& r) {
            return static_cast<const GridModel&>(r).bot_id == bot_id;
        });
}

std::shared_ptr<GridModel> GridModel::get(std::int64_t bot_id) {
    auto found = db::UnitOfWork::current()->query(definition(), "bot_id = ?", {bot_id});
    if (found.size() > 1) {
        throw DatabaseError("Multiple rows were found when one or none was required");
    }
    return found.empty() ? nullptr : std::static_pointer_cast<GridModel>(found.front());
}

void GridModel::commit() {
    db::UnitOfWork::current()->commit();
}

}  // namespace tarvel
