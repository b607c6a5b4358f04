#pragma once

#include <QStringList>

namespace tarvel::backtest {

// `tarvel backtest`: replays a bot's settings over a range of candles and prints the summary.
// `args` are the words after "backtest" on the command line:
//
//   --exchange binance|okx --pair BTC/USDT --from 2026-11-01 --to 2026-12-01
//   [--interval 1m] [--candles FILE]... [--settings FILE.json | --bot ID] [--strategy long|short]
//   [--balance AMOUNT] [--json OUT] [--rounds OUT.csv]
//   [--rules tick=…,step=…,min_amount=…,min_cost=…] [--fee PERCENT]
//   [--fee-coin BNB --fee-coin-price PRICE] [--base-url URL]
//   [--cache FILE] [--progress] [--sweep KEY=FROM:TO:STEP]... [--threads N]
//
// Dates are UTC days (or "2026-11-01T12:00"); the range runs from --from up to, not including,
// --to. Candles come from the files given (Binance's kline archives, CSV or zip), else from the
// candle store (candles.db) and, for what it lacks, the exchange. The market's rules come from
// --rules, else the store, else the exchange; the fees from --fee, else the exchange's usual
// ones. With candle files, --rules and --fee nothing reaches the network. Nothing is written to
// trade.db: --bot only reads it. --sweep runs every combination of the settings' ranges on all
// cores and prints them ranked by profit and by the largest unrealised loss.
//
// Exit 0 with the summary on standard output; 2 with a message on standard error for bad
// arguments, an unknown pair, a gap in the candles (where it is), bad settings or files; 1 when
// the exchange could not be reached.
int backtest_command(const QStringList& args);

}  // namespace tarvel::backtest
