#include "repository/settings_model.h"

#include "repository/unit_of_work.h"

namespace tarvel {

using M = SettingsModel;

const db::TableDef& SettingsModel::definition() {
    static const db::TableDef def = [] {
        db::TableDef t;
        t.name = "settings";
        t.columns = {
            db::primary_key("id", &M::id),
            db::column("name", "TEXT", &M::name, true),
            db::column("value", "TEXT", &M::value, true),
        };
        t.make = [] { return std::make_shared<SettingsModel>(); };
        return t;
    }();
    return def;
}

std::vector<std::shared_ptr<SettingsModel>> SettingsModel::get_settings() {
    return db::UnitOfWork::cast<SettingsModel>(
        db::UnitOfWork::current()->query(definition(), "", {}));
}

void SettingsModel::save(const std::string& name, const std::string& value) {
    auto uow = db::UnitOfWork::current();
    auto found = uow->query(definition(), "name = ?", {name});
    if (!found.empty()) {
        std::static_pointer_cast<SettingsModel>(found.front())->value = value;
    } else {
        auto row = std::make_shared<SettingsModel>();
        row->name = name;
        row->value = value;
        uow->add(row);
    }
    uow->commit();
}

void SettingsModel::commit() {
    db::UnitOfWork::current()->commit();
}

}  // namespace tarvel
