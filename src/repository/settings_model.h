#pragma once

#include <memory>
#include <string>
#include <vector>

#include "repository/record.h"

namespace tarvel {

// One global name/value setting. Names are not unique in the table; the first row counts.
class SettingsModel : public db::Record {
  public:
    SettingsModel() = default;

    static const db::TableDef& definition();
    const db::TableDef& table() const override { return definition(); }

    std::int64_t id = 0;
    std::string name;
    std::string value;

    static std::vector<std::shared_ptr<SettingsModel>> get_settings();
    // Updates the first row of the name, or adds one; then commits.
    static void save(const std::string& name, const std::string& value);
    static void commit();
};

}  // namespace tarvel
