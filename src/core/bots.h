#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/bot.h"

namespace tarvel {

class Exchanges;
class Settings;

// The registry of live bots. It owns the exchange registry and opens its adapters on a
// background thread; live bots come from the bots table and are the loaded records themselves.
class Bots {
  public:
    explicit Bots(Settings& settings);
    // For tests: a registry over an exchange registry made elsewhere (its start-up is the
    // caller's).
    Bots(Settings& settings, std::shared_ptr<Exchanges> exchanges);

    void load_bots();
    std::shared_ptr<Bot> get_bot(std::int64_t bot_id);
    std::shared_ptr<Bot> add_bot(const std::shared_ptr<BotModel>& record);
    void delete_(std::int64_t bot_id);

    std::vector<std::shared_ptr<Bot>> bots() const;
    Exchanges& exchanges() { return *exchanges_; }
    // For work on another thread that may outlive this registry's other users.
    std::shared_ptr<Exchanges> shared_exchanges() const { return exchanges_; }
    Settings& settings() { return settings_; }

  private:
    std::shared_ptr<Bot> make_live(const std::shared_ptr<BotModel>& record);

    Settings& settings_;
    std::shared_ptr<Exchanges> exchanges_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Bot>> bots_;
};

}  // namespace tarvel
