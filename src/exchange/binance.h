#pragma once

#include <string>

#include "exchange/exchange.h"

namespace tarvel {

// Binance spot. Differs from the base adapter only in its options.
class Binance : public Exchange {
  public:
    Binance(const std::string& name, const std::string& public_key, const std::string& secret_key,
            const Record& connection = Record::object());

    // The variant's own options, merged over the defaults by construction.
    static const Record& class_ft_has();
};

}  // namespace tarvel
