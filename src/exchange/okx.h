#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exchange/exchange.h"

namespace tarvel {

// OKX spot: opened with a pass phrase, and lists a pair's orders as two listings merged, since
// OKX keeps open and done orders apart.
class Okx : public Exchange {
  public:
    Okx(const std::string& name, const std::string& public_key, const std::string& secret_key,
        const std::string& password, const Record& connection = Record::object());

    static const Record& class_ft_has();

    // Open orders since the start time, then closed ones: a closed order takes the place of the
    // open record of the same id, others go at the end. Client errors reach the caller as they
    // are: not mapped, not retried, ban flags untouched.
    Record fetch_orders(const std::string& pair, std::int64_t since_ms) override;

    // The merge on its own.
    static Record merge_orders(Record open, const Record& closed);
};

}  // namespace tarvel
