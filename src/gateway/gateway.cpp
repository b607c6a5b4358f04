#include "gateway/gateway.h"

#include <algorithm>

#include "exchange/exchanges.h"
#include "repository/exchange_model.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"

namespace tarvel {

void Gateway::update_exchanges() {
    auto rows = ExchangeModel::get_keys();
    bool added = false;
    for (const auto& name : Exchanges::available) {
        const bool present = std::any_of(rows.begin(), rows.end(),
                                         [&](const auto& row) { return row->name == name; });
        if (present) {
            continue;
        }
        auto row = std::make_shared<ExchangeModel>();
        row->name = name;
        db::UnitOfWork::current()->add(row);
        ExchangeModel::commit();
        added = true;
    }
    if (added) {
        rows = ExchangeModel::get_keys();
    }
    const auto& available = Exchanges::available;
    std::vector<std::int64_t> strays;
    for (const auto& row : rows) {
        if (std::find(available.begin(), available.end(), row->name) != available.end()) {
            settings_.set_exchange(*row);
        } else {
            strays.push_back(row->id);
        }
    }
    if (!strays.empty()) {
        ExchangeModel::delete_(strays);
    }
}

}  // namespace tarvel
