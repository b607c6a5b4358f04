#include "core/bots.h"

#include <algorithm>
#include <thread>

#include "exchange/exchanges.h"
#include "repository/bot_model.h"
#include "repository/round_model.h"
#include "settings/settings.h"

namespace tarvel {

namespace {

// Rows of the bots table become live bots in every unit of work from now on.
void install_live_bot_factory() {
    static std::once_flag once;
    std::call_once(once,
                   [] { BotModel::set_record_factory([] { return std::make_shared<Bot>(); }); });
}

}  // namespace

Bots::Bots(Settings& settings) : settings_(settings), exchanges_(std::make_shared<Exchanges>()) {
    install_live_bot_factory();
    exchanges_->start_init(settings_);
}

Bots::Bots(Settings& settings, std::shared_ptr<Exchanges> exchanges)
    : settings_(settings), exchanges_(std::move(exchanges)) {
    install_live_bot_factory();
}

std::shared_ptr<Bot> Bots::make_live(const std::shared_ptr<BotModel>& record) {
    auto live = std::dynamic_pointer_cast<Bot>(record);
    if (!live) {
        // A record loaded before the factory was installed: a live copy stands in for it.
        live = std::make_shared<Bot>(*record);
    }
    live->set(exchanges_.get(), &settings_);
    // The last round's result survives a restart, as its row in the file does.
    if (live->id != 0 && live->last_profit.load() == 0.0) {
        if (const auto last = RoundModel::last_booked_profit(live->id)) {
            live->last_profit = *last;
        }
    }
    return live;
}

void Bots::load_bots() {
    auto records = BotModel::get_all();
    std::vector<std::shared_ptr<Bot>> kept;
    {
        std::lock_guard lock(mutex_);
        for (const auto& bot : bots_) {
            const State s = bot->state;
            if (s == State::RUNNING || s == State::STOPPING) {
                kept.push_back(bot);
            }
        }
    }
    std::vector<std::shared_ptr<Bot>> list = kept;
    for (const auto& record : records) {
        const bool is_kept = std::any_of(kept.begin(), kept.end(),
                                         [&](const auto& b) { return b->id == record->id; });
        if (!is_kept) {
            list.push_back(make_live(record));
        }
    }
    std::lock_guard lock(mutex_);
    bots_ = std::move(list);
}

std::shared_ptr<Bot> Bots::get_bot(std::int64_t bot_id) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& bot : bots_) {
            if (bot->id == bot_id) {
                return bot;
            }
        }
    }
    auto record = BotModel::get(bot_id);
    if (!record) {
        return nullptr;
    }
    auto live = make_live(record);
    std::lock_guard lock(mutex_);
    bots_.push_back(live);
    return live;
}

std::shared_ptr<Bot> Bots::add_bot(const std::shared_ptr<BotModel>& record) {
    auto live = make_live(record);
    std::lock_guard lock(mutex_);
    bots_.push_back(live);
    return live;
}

void Bots::delete_(std::int64_t bot_id) {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(bots_.begin(), bots_.end(), [&](const auto& b) { return b->id == bot_id; });
    if (it != bots_.end()) {
        bots_.erase(it);
    }
}

std::vector<std::shared_ptr<Bot>> Bots::bots() const {
    std::lock_guard lock(mutex_);
    return bots_;
}

}  // namespace tarvel
