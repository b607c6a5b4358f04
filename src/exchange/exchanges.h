#pragma once

#include <string>
#include <vector>

namespace tarvel {

// The registry of configured exchanges. For now it only names the supported exchanges; the
// registry itself grows around this list.
class Exchanges {
  public:
    static inline const std::vector<std::string> available = {"binance", "okx"};
};

}  // namespace tarvel
