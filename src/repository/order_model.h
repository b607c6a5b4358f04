#pragma once

#include <memory>
#include <string>
#include <vector>

#include "repository/record.h"

namespace tarvel {

// An exchange order as a table record. The table exists; the program never stores orders.
class OrderModel : public db::Record {
  public:
    OrderModel() = default;

    static const db::TableDef& definition();
    const db::TableDef& table() const override { return definition(); }

    std::int64_t internal_id = 0;
    std::int64_t id = 0;
    std::int64_t bot_id = 0;
    std::string symbol;
    std::string type;
    double price = 0.0;
    double amount = 0.0;
    double cost = 0.0;
    std::string side;
    std::int64_t timestamp = 0;
    std::string status;

    static void delete_(std::int64_t bot_id);
    static std::vector<std::shared_ptr<OrderModel>> get(std::int64_t bot_id);
    static void commit();
};

}  // namespace tarvel
