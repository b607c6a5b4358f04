#include "exchange/common.h"

namespace tarvel {

int calculate_backoff(int retry_count, int max_retries) {
    const int d = max_retries - retry_count;
    return d * d + 1;
}

nlohmann::ordered_json& deep_merge_dicts(const nlohmann::ordered_json& source,
                                         nlohmann::ordered_json& destination,
                                         bool allow_null_overrides) {
    if (!destination.is_object()) {
        destination = nlohmann::ordered_json::object();
    }
    for (auto it = source.begin(); it != source.end(); ++it) {
        if (it.value().is_object()) {
            auto& node = destination[it.key()];
            if (!node.is_object()) {
                node = nlohmann::ordered_json::object();
            }
            deep_merge_dicts(it.value(), node, allow_null_overrides);
        } else if (!it.value().is_null() || allow_null_overrides) {
            destination[it.key()] = it.value();
        }
    }
    return destination;
}

namespace detail {

bool retry_after(const std::string& name, const std::exception& error, bool back_off, int& count,
                 int retries) {
    const std::string prefix = name + "() returned exception: \"" + error.what() + "\". ";
    if (count <= 0) {
        logging::warning(prefix + "Giving up.");
        return false;
    }
    logging::warning(prefix + "Retrying still for " + std::to_string(count) + " times.");
    --count;
    if (back_off) {
        const int delay = calculate_backoff(count + 1, retries);
        logging::info("Applying DDosProtection backoff delay: " + std::to_string(delay));
        clock::sleep_for(delay);
    }
    return true;
}

}  // namespace detail
}  // namespace tarvel
