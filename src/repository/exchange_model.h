#pragma once

#include <memory>
#include <string>
#include <vector>

#include "repository/record.h"

namespace tarvel {

// The stored credentials of one exchange: the API key in the clear, the secret and the pass
// phrase enciphered.
class ExchangeModel : public db::Record {
  public:
    ExchangeModel() = default;

    static const db::TableDef& definition();
    const db::TableDef& table() const override { return definition(); }

    std::int64_t id = 0;
    std::string name;
    std::string public_key;
    std::string secret_key;
    std::string password;
    bool good_key = false;

    // Sets the key and the secret and commits; a failed commit is logged, not raised.
    void update(const std::string& public_key, const std::string& secret);

    static std::vector<std::shared_ptr<ExchangeModel>> get_keys();
    // The single row of that name; fails when the file holds several.
    static std::shared_ptr<ExchangeModel> get_key(const std::string& name);
    static void update_status(const std::string& name, bool good_key);
    static void delete_(const std::vector<std::int64_t>& ids);
    static void commit();
};

}  // namespace tarvel
