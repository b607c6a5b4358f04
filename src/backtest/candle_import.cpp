#include "backtest/candle_import.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>

#include <zip.h>

#include "backtest/candle_store.h"
#include "exchange/client/decimal.h"

namespace tarvel::backtest {

namespace {

// Open times above this are microseconds: in milliseconds it is the year 5138, in microseconds
// 1973, long before any exchange.
constexpr std::int64_t kMicrosecondsFrom = 100'000'000'000'000;

std::string lower_ext(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// "BTCUSDT-1m-2025-01.csv" -> BTCUSDT, 1m.
void names_of(const std::string& stem, KlineFile& out) {
    const auto first = stem.find('-');
    if (first == std::string::npos) {
        return;
    }
    const auto second = stem.find('-', first + 1);
    const std::string interval = stem.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (!client::interval_ms(interval)) {
        return;
    }
    out.symbol = stem.substr(0, first);
    out.interval = interval;
}

std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    for (;;) {
        const auto comma = line.find(',', at);
        out.push_back(
            line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos) {
            return out;
        }
        at = comma + 1;
    }
}

void parse_csv(std::string_view text, const std::string& name, std::vector<client::Candle>& out) {
    std::size_t line_no = 0;
    std::size_t at = 0;
    // Every line of a file has the columns of its first: fewer at the end is a cut-off file.
    std::size_t columns = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        const bool last = end == std::string_view::npos;
        std::string_view line = text.substr(at, last ? std::string_view::npos : end - at);
        at = last ? text.size() : end + 1;
        ++line_no;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        const auto where = [&] { return name + " line " + std::to_string(line_no); };
        const auto fields = split(line);
        if (line_no == 1 && !fields.empty() && !fields[0].empty() &&
            !std::isdigit(static_cast<unsigned char>(fields[0][0]))) {
            continue;  // the header of the newer files
        }
        if (fields.size() < 6) {
            throw ImportError(where() +
                              ": expected at least 6 columns (open time, open, high, "
                              "low, close, volume), found " +
                              std::to_string(fields.size()) +
                              (last ? "; the file looks truncated" : ""));
        }
        if (columns == 0) {
            columns = fields.size();
        } else if (fields.size() != columns) {
            throw ImportError(where() + ": " + std::to_string(fields.size()) +
                              " columns where the file's lines have " + std::to_string(columns) +
                              (last ? "; the file looks truncated" : ""));
        }
        std::int64_t open_time = 0;
        const auto [ptr, ec] =
            std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), open_time);
        if (ec != std::errc{} || ptr != fields[0].data() + fields[0].size() || open_time < 0) {
            throw ImportError(where() + ": the open time \"" + std::string(fields[0]) +
                              "\" is not a whole number");
        }
        client::Candle c;
        c.open_ms = open_time >= kMicrosecondsFrom ? open_time / 1000 : open_time;
        double* values[] = {&c.open, &c.high, &c.low, &c.close, &c.volume};
        static const char* const kNames[] = {"open", "high", "low", "close", "volume"};
        for (int i = 0; i < 5; ++i) {
            const auto parsed = client::parse_decimal(fields[static_cast<std::size_t>(i) + 1]);
            if (!parsed || !std::isfinite(*parsed) || *parsed < 0.0) {
                throw ImportError(where() + ": the " + kNames[i] + " \"" +
                                  std::string(fields[static_cast<std::size_t>(i) + 1]) +
                                  "\" is not a number" +
                                  (last ? "; the file looks truncated" : ""));
            }
            *values[i] = *parsed;
        }
        if (fields.size() > 7) {
            c.quote_volume = client::parse_decimal(fields[7]).value_or(0.0);
        }
        if (c.open <= 0.0 || c.close <= 0.0 || c.low <= 0.0 || c.high < c.low ||
            c.high < std::max(c.open, c.close) || c.low > std::min(c.open, c.close)) {
            throw ImportError(where() +
                              ": the prices do not fit together (open, high, low, close "
                              "must have the high at the top and the low at the bottom)");
        }
        out.push_back(c);
    }
}

struct ZipArchive {
    zip_t* handle = nullptr;
    ~ZipArchive() {
        if (handle != nullptr) {
            zip_discard(handle);
        }
    }
};

struct ZipEntry {
    zip_file_t* handle = nullptr;
    ~ZipEntry() {
        if (handle != nullptr) {
            zip_fclose(handle);
        }
    }
};

void read_zip(const std::filesystem::path& path, std::vector<client::Candle>& out) {
    const std::string name = path.string();
    int error = 0;
    ZipArchive archive;
    archive.handle = zip_open(name.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive.handle == nullptr) {
        zip_error_t why;
        zip_error_init_with_code(&why, error);
        const std::string text = zip_error_strerror(&why);
        zip_error_fini(&why);
        throw ImportError(name + ": not a readable zip archive (" + text + ")");
    }
    const zip_int64_t entries = zip_get_num_entries(archive.handle, 0);
    int csv_files = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.handle, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
            throw ImportError(name + ": " + zip_strerror(archive.handle));
        }
        const std::string entry = st.name != nullptr ? st.name : "";
        if (lower_ext(entry) != ".csv") {
            continue;
        }
        ++csv_files;
        ZipEntry file;
        file.handle = zip_fopen_index(archive.handle, static_cast<zip_uint64_t>(i), 0);
        if (file.handle == nullptr) {
            throw ImportError(name + ": " + entry + ": " + zip_strerror(archive.handle));
        }
        std::string text;
        text.resize(static_cast<std::size_t>(st.size));
        zip_uint64_t read = 0;
        while (read < st.size) {
            const zip_int64_t n = zip_fread(file.handle, text.data() + read, st.size - read);
            if (n <= 0) {
                throw ImportError(name + ": " + entry + ": the archive is truncated or damaged (" +
                                  zip_file_strerror(file.handle) + ")");
            }
            read += static_cast<zip_uint64_t>(n);
        }
        parse_csv(text, name + ": " + entry, out);
    }
    if (csv_files == 0) {
        throw ImportError(name + ": the archive holds no .csv file");
    }
}

}  // namespace

KlineFile read_kline_file(const std::filesystem::path& path) {
    KlineFile out;
    const std::string name = path.string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw ImportError(name + ": no such file");
    }
    names_of(path.stem().string(), out);
    if (lower_ext(path) == ".zip") {
        read_zip(path, out.candles);
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw ImportError(name + ": cannot be opened");
        }
        std::ostringstream text;
        text << in.rdbuf();
        parse_csv(text.str(), name, out.candles);
    }
    if (out.candles.empty()) {
        throw ImportError(name + ": holds no candles");
    }
    std::stable_sort(out.candles.begin(), out.candles.end(),
                     [](const auto& a, const auto& b) { return a.open_ms < b.open_ms; });
    return out;
}

std::vector<client::Candle> read_kline_files(const std::vector<std::filesystem::path>& paths,
                                             const std::string& pair, const std::string& interval) {
    std::string wanted = pair;
    wanted.erase(std::remove(wanted.begin(), wanted.end(), '/'), wanted.end());
    std::vector<client::Candle> all;
    for (const auto& path : paths) {
        KlineFile file = read_kline_file(path);
        if (!file.symbol.empty() && file.symbol != wanted) {
            throw ImportError(path.string() + ": holds " + file.symbol + " candles, not " + pair);
        }
        if (!file.interval.empty() && file.interval != interval) {
            throw ImportError(path.string() + ": holds " + file.interval + " candles, not " +
                              interval);
        }
        all.insert(all.end(), file.candles.begin(), file.candles.end());
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.open_ms < b.open_ms; });
    all.erase(std::unique(all.begin(), all.end(),
                          [](const auto& a, const auto& b) { return a.open_ms == b.open_ms; }),
              all.end());
    return all;
}

KlineImport import_kline_files(CandleStore& store, const std::string& exchange,
                               const std::string& pair, const std::string& interval,
                               const std::vector<std::filesystem::path>& paths) {
    std::vector<std::vector<client::Candle>> files;
    for (const auto& path : paths) {
        files.push_back(read_kline_files({path}, pair, interval));
    }
    KlineImport out;
    for (const auto& candles : files) {
        if (candles.empty()) {
            continue;
        }
        const std::int64_t from = candles.front().open_ms;
        const std::int64_t to = client::interval_next(interval, candles.back().open_ms);
        store.store(exchange, pair, interval, candles, from, to);
        out.from_ms = out.candles == 0 ? from : std::min(out.from_ms, from);
        out.to_ms = out.candles == 0 ? to : std::max(out.to_ms, to);
        out.candles += candles.size();
    }
    return out;
}

}  // namespace tarvel::backtest
