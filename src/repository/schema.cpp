#include "repository/schema.h"

#include "repository/bot_model.h"
#include "repository/bot_settings_model.h"
#include "repository/exchange_model.h"
#include "repository/grid_model.h"
#include "repository/ledger_model.h"
#include "repository/order_model.h"
#include "repository/round_model.h"
#include "repository/row_model.h"
#include "repository/settings_model.h"

namespace tarvel::db {

std::vector<const TableDef*> all_tables() {
    return {
        &BotModel::definition(),      &BotSettingsModel::definition(), &GridModel::definition(),
        &RowModel::definition(),      &OrderModel::definition(),       &ExchangeModel::definition(),
        &SettingsModel::definition(), &LedgerModel::definition(),      &RoundModel::definition()};
}

}  // namespace tarvel::db
