#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/client/candles.h"

namespace tarvel::backtest {

class CandleStore;

// A kline file that cannot be read: what() names the file and, for a bad line, its number.
class ImportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a kline file held.
struct KlineFile {
    // From the file name as Binance names its archives ("BTCUSDT-1m-2025-01.zip"); empty when
    // the name does not say.
    std::string symbol;
    std::string interval;
    std::vector<client::Candle> candles;  // oldest first
};

// Reads one of Binance's public kline files (data.binance.vision, spot, monthly or daily): the
// CSV itself or the zip it comes in (every .csv inside it). Columns: open time, open, high, low,
// close, volume, close time, quote volume, trades, ...; a header line is skipped. Open times are
// microseconds in the spot files from 2025 on and milliseconds before, told apart row by row.
// A truncated or malformed line, prices that do not fit together (a high below the low) or an
// empty file raise ImportError naming the file and the line.
KlineFile read_kline_file(const std::filesystem::path& path);

// Reads the files (each as read_kline_file), checks that they hold `pair` ("BTC/USDT") at the
// interval (when their names say), and gives their candles in order, each open time once.
std::vector<client::Candle> read_kline_files(const std::vector<std::filesystem::path>& paths,
                                             const std::string& pair, const std::string& interval);

// What an import brought.
struct KlineImport {
    std::size_t candles = 0;   // read from the files (a candle in two files counts twice)
    std::int64_t from_ms = 0;  // the first open time
    std::int64_t to_ms = 0;    // the end of the last candle
};

// Imports the files into the store as `exchange`'s candles of the pair. Each file's span, from its
// first open time to the end of its last candle, is held from then on; days between two files
// that no file holds stay missing (a month left out is not a month without trades). Every file
// is read before anything is stored: a bad one leaves the store as it was.
KlineImport import_kline_files(CandleStore& store, const std::string& exchange,
                               const std::string& pair, const std::string& interval,
                               const std::vector<std::filesystem::path>& paths);

}  // namespace tarvel::backtest
