#include "repository/settings_model.h"

#include <map>
#include <mutex>
#include <set>

#include "repository/unit_of_work.h"

namespace tarvel {

namespace {

// Every write of a settings row: each thread has its own unit of work, so two threads that both
// find a name missing would otherwise each add a row of it. The connection mutex is not held
// for this, because a commit waits for a busy file without it.
std::mutex& write_mutex() {
    static auto* m = new std::mutex();  // worker threads may save while the process ends
    return *m;
}

}  // namespace

const db::TableDef& SettingsModel::definition() {
    static const db::TableDef def = [] {
        db::TableDef t;
        t.name = "settings";
        t.columns = {
            db::primary_key("id", &SettingsModel::id),
            db::column("name", "TEXT", &SettingsModel::name, true),
            db::column("value", "TEXT", &SettingsModel::value, true),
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

void SettingsModel::remove_duplicates() {
    std::lock_guard lock(write_mutex());
    auto uow = db::UnitOfWork::current();
    const auto rows = get_settings();
    std::map<std::string, std::int64_t> last;
    for (const auto& row : rows) {
        last[row->name] = row->id;  // id order: the last one read is the last one written
    }
    std::set<std::int64_t> extra;
    for (const auto& row : rows) {
        if (last[row->name] != row->id) {
            extra.insert(row->id);
        }
    }
    if (extra.empty()) {
        return;
    }
    // Fixed SQL rather than a list of ids: an old file may hold more duplicates than a
    // statement takes parameters.
    uow->bulk_delete(definition(), "id NOT IN (SELECT MAX(id) FROM settings GROUP BY name)", {},
                     [&extra](const db::Record& r) {
                         return extra.count(static_cast<const SettingsModel&>(r).id) > 0;
                     });
}

void SettingsModel::save(const std::string& name, const std::string& value) {
    std::lock_guard lock(write_mutex());
    auto uow = db::UnitOfWork::current();
    auto found = uow->query(definition(), "name = ?", {name});
    if (!found.empty()) {
        // The row that a load reads last, should an older file still hold several.
        std::static_pointer_cast<SettingsModel>(found.back())->value = value;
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
