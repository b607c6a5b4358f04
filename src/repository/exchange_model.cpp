#include "repository/exchange_model.h"

#include <algorithm>

#include "base/logging.h"
#include "repository/database_error.h"
#include "repository/unit_of_work.h"

namespace tarvel {

const db::TableDef& ExchangeModel::definition() {
    static const db::TableDef def = [] {
        db::TableDef t;
        t.name = "exchanges";
        t.columns = {
            db::primary_key("id", &ExchangeModel::id),
            db::column("name", "TEXT", &ExchangeModel::name, true),
            db::column("public_key", "TEXT", &ExchangeModel::public_key, true),
            db::column("secret_key", "TEXT", &ExchangeModel::secret_key, true),
            db::column("password", "TEXT", &ExchangeModel::password, true),
            db::column("good_key", "BOOLEAN", &ExchangeModel::good_key, true, "0"),
        };
        t.make = [] { return std::make_shared<ExchangeModel>(); };
        return t;
    }();
    return def;
}

void ExchangeModel::update(const std::string& public_key_, const std::string& secret) {
    public_key = public_key_;
    secret_key = secret;
    try {
        db::UnitOfWork::current()->commit();
    } catch (const std::exception& e) {
        logging::error_with_trace(e.what(), e);
    }
}

std::vector<std::shared_ptr<ExchangeModel>> ExchangeModel::get_keys() {
    return db::UnitOfWork::cast<ExchangeModel>(
        db::UnitOfWork::current()->query(definition(), "", {}));
}

std::shared_ptr<ExchangeModel> ExchangeModel::get_key(const std::string& name) {
    auto found = db::UnitOfWork::current()->query(definition(), "name = ?", {name});
    if (found.size() > 1) {
        throw DatabaseError("Multiple rows were found when one or none was required");
    }
    return found.empty() ? nullptr : std::static_pointer_cast<ExchangeModel>(found.front());
}

void ExchangeModel::update_status(const std::string& name, bool good_key) {
    db::UnitOfWork::current()->bulk_update(
        definition(), {{"good_key", db::to_sql(good_key)}}, "name = ?", {name},
        [&name](const db::Record& r) { return static_cast<const ExchangeModel&>(r).name == name; });
}

void ExchangeModel::delete_(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) {
        db::UnitOfWork::current()->commit();
        return;
    }
    std::string marks;
    std::vector<db::Value> params;
    for (auto id : ids) {
        marks += marks.empty() ? "?" : ", ?";
        params.emplace_back(id);
    }
    db::UnitOfWork::current()->bulk_delete(
        definition(), "id IN (" + marks + ")", params, [&ids](const db::Record& r) {
            return std::find(ids.begin(), ids.end(), static_cast<const ExchangeModel&>(r).id) !=
                   ids.end();
        });
}

void ExchangeModel::commit() {
    db::UnitOfWork::current()->commit();
}

}  // namespace tarvel
