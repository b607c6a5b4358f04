// Cost of the credential cipher (one key derivation per text) and of durable commits.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "repository/bot_model.h"
#include "repository/db.h"
#include "repository/settings_model.h"
#include "repository/unit_of_work.h"
#include "settings/credential_cipher.h"

namespace {

using namespace tarvel;

void BM_Encrypt(benchmark::State& state) {
    const auto password = md5_hex("installation secret");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CredentialCipher::encrypt("an API secret of 64 characters....", password));
    }
}
BENCHMARK(BM_Encrypt)->Unit(benchmark::kMillisecond);

void BM_Decrypt(benchmark::State& state) {
    const auto password = md5_hex("installation secret");
    const auto text = CredentialCipher::encrypt("an API secret of 64 characters....", password);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CredentialCipher::decrypt(text, password));
    }
}
BENCHMARK(BM_Decrypt)->Unit(benchmark::kMillisecond);

std::filesystem::path fresh_db() {
    auto dir = std::filesystem::temp_directory_path() /
               ("tarvel-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    db::init_db("sqlite:///" + (dir / "trade.db").string());
    return dir;
}

// One settings row changed and committed: a durable WAL commit with its fsync.
void BM_CommitSettingsSave(benchmark::State& state) {
    const auto dir = fresh_db();
    int i = 0;
    for (auto _ : state) {
        SettingsModel::save("bench", std::to_string(++i));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CommitSettingsSave)->Unit(benchmark::kMicrosecond);

// The worker's bulk statement for a bot's profit, with 100 bots tracked by the thread.
void BM_CommitBulkProfit(benchmark::State& state) {
    const auto dir = fresh_db();
    for (int b = 0; b < 100; ++b) {
        auto bot = std::make_shared<BotModel>();
        bot->exchange_name = "binance";
        bot->last_activity = b;
        db::UnitOfWork::current()->add(bot);
    }
    BotModel::commit();
    auto bots = BotModel::get_all();
    double p = 0;
    for (auto _ : state) {
        BotModel::update_profit(bots[0]->id, p += 1.0);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CommitBulkProfit)->Unit(benchmark::kMicrosecond);

}  // namespace
