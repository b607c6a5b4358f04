#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "repository/record.h"

namespace tarvel {

// One step of a grid. Lives in memory only; the table exists but the program never stores rows.
class RowModel : public db::Record {
  public:
    RowModel() = default;

    static const db::TableDef& definition();
    const db::TableDef& table() const override { return definition(); }

    std::int64_t id = 0;
    std::optional<std::int64_t> grid_id;
    std::int64_t bot_id = 0;
    std::int64_t step = 0;
    double price = 0.0;
    double amount = 0.0;
    double cost = 0.0;
    double profit_price = 0.0;
    double profit = 0.0;
    double sum_cost = 0.0;

    // Run-time fields.
    nlohmann::ordered_json order;  // the exchange order placed for this row; null for none
    bool order_from_bot = true;    // false for a row made from an order the bot did not place
    bool new_order = false;        // true right after the row's entry order was placed

    static void delete_(std::int64_t bot_id);
    static std::vector<std::shared_ptr<RowModel>> get(std::int64_t bot_id);
    static void commit();
};

}  // namespace tarvel
