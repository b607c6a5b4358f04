#pragma once

#include <memory>
#include <string>
#include <vector>

#include "repository/record.h"

namespace tarvel {

// One global name/value setting. Older files may hold several rows of a name; loading keeps the
// first of them and then makes the name unique in the file.
class SettingsModel : public db::Record {
  public:
    SettingsModel() = default;

    static const db::TableDef& definition();
    const db::TableDef& table() const override { return definition(); }

    std::int64_t id = 0;
    std::string name;
    std::string value;

    static std::vector<std::shared_ptr<SettingsModel>> get_settings();
    // Updates the row of the name (the first one, should there be several), or adds one; then
    // commits. Saves from several threads are serialized, so a name never gets two rows here.
    static void save(const std::string& name, const std::string& value);
    // Deletes every row of a name but its first, the one that saves change, and makes names
    // unique in the file from then on. Commits when it deletes anything.
    static void remove_duplicates();
    static void commit();
};

}  // namespace tarvel
