#include "backtest/results.h"

#include <cstdio>
#include <sstream>

#include "base/display_number.h"
#include "base/number_format.h"

namespace tarvel::backtest {

namespace {

std::string money(double value, const std::string& coin) {
    return display_fixed(value, coin_decimals(coin)) + " " + coin;
}

std::string percent(double value) {
    return display_fixed(value, 2) + " %";
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return out + "\"";
}

}  // namespace

std::string duration_text(std::int64_t ms) {
    const std::int64_t minutes = ms / 60'000;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lldd %02lld:%02lld", static_cast<long long>(minutes / 1440),
                  static_cast<long long>(minutes / 60 % 24), static_cast<long long>(minutes % 60));
    return buf;
}

nlohmann::ordered_json result_json(const BacktestResult& r) {
    using Json = nlohmann::ordered_json;
    Json fees_by_coin = Json::object();
    for (const auto& [coin, amount] : r.fees_paid) {
        fees_by_coin[coin] = amount;
    }
    Json rounds = Json::array();
    for (const RoundResult& round : r.rounds) {
        Json fees = Json::object();
        for (const auto& [coin, amount] : round.fees) {
            fees[coin] = amount;
        }
        rounds.push_back(Json{{"round", round.number},
                              {"start", round.start_ms},
                              {"end", round.end_ms > 0 ? Json(round.end_ms) : Json(nullptr)},
                              {"entry_rows", round.entry_rows},
                              {"bought", round.bought},
                              {"bought_avg_price", round.bought_avg},
                              {"sold", round.sold},
                              {"sold_avg_price", round.sold_avg},
                              {"fees", fees},
                              {"fees_quote", round.fees_quote},
                              {"profit", round.profit},
                              {"profit_percent", round.profit_percent},
                              {"ended", round.ended}});
    }
    Json equity = Json::array();
    for (const EquityPoint& p : r.equity) {
        equity.push_back(Json::array({p.time_ms, p.price, p.equity}));
    }
    Json fills = Json::array();
    for (const FillPoint& f : r.fills) {
        fills.push_back(Json{{"time", f.time_ms},
                             {"side", f.side},
                             {"role", f.role},
                             {"round", f.round},
                             {"price", f.price},
                             {"amount", f.amount}});
    }
    return Json{
        {"exchange", r.exchange},
        {"pair", r.pair},
        {"strategy", r.strategy},
        {"interval", r.interval},
        {"from", r.from_ms},
        {"to", r.to_ms},
        {"cancelled", r.cancelled},
        {"candles", r.candles},
        {"fee_maker_percent", r.fees.maker_percent},
        {"fee_taker_percent", r.fees.taker_percent},
        {"fee_coin", r.fees.coin.empty() ? Json(nullptr) : Json(r.fees.coin)},
        {"rules",
         {{"tick", r.rules.tick},
          {"step", r.rules.step},
          {"min_amount", r.rules.min_amount},
          {"min_cost", r.rules.min_cost}}},
        {"profit_currency", r.profit_currency},
        {"capital", r.capital},
        {"rounds", r.rounds_completed},
        {"profit", r.profit},
        {"profit_percent", r.profit_percent},
        {"profit_per_day", r.profit_per_day},
        {"fees", r.fees_quote},
        {"fees_by_coin", fees_by_coin},
        {"deepest_row", r.deepest_row},
        {"deepest_row_capital", r.deepest_row_capital},
        {"time_in_position_ms", r.time_in_position_ms},
        {"time_in_position_percent", r.time_in_position_percent},
        {"longest_round_ms", r.longest_round_ms},
        {"max_drawdown", r.max_drawdown},
        {"max_drawdown_percent", r.max_drawdown_percent},
        {"open_position", r.open_position},
        {"open_position_cost", r.open_position_cost},
        {"open_position_value", r.open_position_value},
        {"buy_and_hold", r.buy_and_hold},
        {"buy_and_hold_percent", r.buy_and_hold_percent},
        {"first_price", r.first_price},
        {"last_price", r.last_price},
        {"start_equity", r.start_equity},
        {"end_equity", r.end_equity},
        {"seconds", r.seconds},
        {"rounds_list", rounds},
        {"equity", equity},
        {"fills", fills},
    };
}

std::string summary_table(const BacktestResult& r) {
    const auto slash = r.pair.find('/');
    const std::string base = r.pair.substr(0, slash);
    const std::string quote = slash == std::string::npos ? "" : r.pair.substr(slash + 1);
    const std::string& ccy = r.profit_currency;
    std::vector<std::pair<std::string, std::string>> rows = {
        {"Exchange", r.exchange},
        {"Pair", r.pair + " (" + r.strategy + ")"},
        {"Range", utc_text(r.from_ms) + " - " + utc_text(r.to_ms)},
        {"Candles", std::to_string(r.candles) + " x " + r.interval},
        {"Fees", display_fixed(r.fees.maker_percent, 3) + " % maker, " +
                     display_fixed(r.fees.taker_percent, 3) + " % taker" +
                     (r.fees.coin.empty() ? std::string() : ", paid in " + r.fees.coin)},
        {"Capital of the grid", money(r.capital, ccy)},
        {"Rounds completed", std::to_string(r.rounds_completed)},
        {"Realised profit", money(r.profit, ccy) + " (" + percent(r.profit_percent) + ")"},
        {"Profit per day", money(r.profit_per_day, ccy)},
        {"Fees paid", money(r.fees_quote, quote)},
        {"Deepest row",
         std::to_string(r.deepest_row) + " (" + money(r.deepest_row_capital, quote) + " in)"},
        {"Time in position",
         duration_text(r.time_in_position_ms) + " (" + percent(r.time_in_position_percent) + ")"},
        {"Longest round", duration_text(r.longest_round_ms)},
        {"Largest unrealised loss",
         money(r.max_drawdown, ccy) + " (" + percent(r.max_drawdown_percent) + ")"},
        {"Open position at the end",
         r.strategy == "long"
             ? money(r.open_position, base) + ", worth " + money(r.open_position_value, quote)
             : money(r.open_position, quote)},
        {"Buy and hold",
         money(r.buy_and_hold, quote) + " (" + percent(r.buy_and_hold_percent) + ")"},
    };
    if (r.cancelled) {
        rows.insert(rows.begin(), {"Cancelled", "the figures cover the candles replayed"});
    }
    std::size_t width = 0;
    for (const auto& [label, value] : rows) {
        width = std::max(width, label.size());
    }
    std::string out;
    for (const auto& [label, value] : rows) {
        out += label + std::string(width + 2 - label.size(), ' ') + value + "\n";
    }
    return out;
}

std::string rounds_csv(const BacktestResult& r, const std::string& bot) {
    std::ostringstream out;
    out << "bot,round,start,end,entry_rows,bought,bought_avg_price,sold,sold_avg_price,fees,"
           "fees_quote,profit,profit_percent,ended\n";
    for (const RoundResult& round : r.rounds) {
        std::string fees;
        for (const auto& [coin, amount] : round.fees) {
            fees += (fees.empty() ? "" : " ") + shortest_double(amount) + " " + coin;
        }
        out << csv_field(bot) << ',' << round.number << ',' << utc_text(round.start_ms) << ','
            << (round.end_ms > 0 ? utc_text(round.end_ms) : "") << ',' << round.entry_rows << ','
            << shortest_double(round.bought) << ',' << shortest_double(round.bought_avg) << ','
            << shortest_double(round.sold) << ',' << shortest_double(round.sold_avg) << ','
            << csv_field(fees) << ',' << shortest_double(round.fees_quote) << ','
            << shortest_double(round.profit) << ',' << shortest_double(round.profit_percent) << ','
            << round.ended << '\n';
    }
    return out.str();
}

}  // namespace tarvel::backtest
