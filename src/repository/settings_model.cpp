#include "repository/settings_model.h"

#include <map>
#include <mutex>
#include <set>

#include "repository/database_error.h"
#include "repository/db.h"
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
    // Every save of a name, in this version and the ones before it, changed the first row of
    // that name; later rows only ever held the default their first read wrote. So the first row
    // holds what was last written.
    std::map<std::string, std::int64_t> first;
    for (const auto& row : rows) {
        first.emplace(row->name, row->id);
    }
    std::set<std::int64_t> extra;
    for (const auto& row : rows) {
        if (first[row->name] != row->id) {
            extra.insert(row->id);
        }
    }
    if (!extra.empty()) {
        // Fixed SQL rather than a list of ids: an old file may hold more duplicates than a
        // statement takes parameters.
        uow->bulk_delete(definition(), "id NOT IN (SELECT MIN(id) FROM settings GROUP BY name)", {},
                         [&extra](const db::Record& r) {
                             return extra.count(static_cast<const SettingsModel&>(r).id) > 0;
                         });
    }
    // From now on the file itself refuses a second row of a name, also from another program
    // on the same file. Should such a row have come in since the delete, the next start tries
    // again; until then saves stay one row per name within this process.
    try {
        db::connection()->execute(
            "CREATE UNIQUE INDEX IF NOT EXISTS settings_name_unique ON settings (name)");
    } catch (const DatabaseError&) {
    }
}

void SettingsModel::save(const std::string& name, const std::string& value) {
    std::lock_guard lock(write_mutex());
    auto uow = db::UnitOfWork::current();
    // Insert or update: a row of the name that another program added after the look-up makes
    // the insert fail on the unique name, and the second pass updates that row instead.
    for (int pass = 0;; ++pass) {
        auto found = uow->query(definition(), "name = ?", {name});
        if (!found.empty()) {
            std::static_pointer_cast<SettingsModel>(found.front())->value = value;
        } else {
            auto row = std::make_shared<SettingsModel>();
            row->name = name;
            row->value = value;
            uow->add(row);
        }
        try {
            uow->commit();
            return;
        } catch (const DatabaseError& e) {
            if (pass > 0 || !db::is_constraint(e)) {
                throw;
            }
        }
    }
}

void SettingsModel::commit() {
    db::UnitOfWork::current()->commit();
}

}  // namespace tarvel
