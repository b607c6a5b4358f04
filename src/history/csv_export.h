#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class QIODevice;

namespace tarvel::history {

class History;

enum class ExportKind { kRounds, kFills };

// Which rows: one bot (0: every bot) and a period of UTC ms, `to` exclusive (0: open end).
// Rounds go by the time they ended (a round still running is not exported), fills by the time
// their order was placed (orders that filled nothing are not exported).
struct ExportFilter {
    std::int64_t bot_id = 0;
    std::int64_t from_ms = 0;
    std::int64_t to_ms = 0;
};

// The rounds or the fills as CSV for spreadsheets and tax tools: RFC 4180 (a header row, fields
// separated by commas, lines ended by CRLF, a field with a comma, a quote or a line break
// quoted, quotes doubled), times as ISO-8601 UTC ("2027-01-04T12:00:00.000Z"), amounts as plain
// decimals with every digit the exchange gave and no more. Oldest first. Returns the number of
// rows written, the header not counted. Raises DatabaseError when the file cannot be read, and
// std::ios_base::failure / std::runtime_error when the output refuses a write.
std::size_t export_csv(History& history, ExportKind kind, const ExportFilter& filter,
                       std::ostream& out);
std::size_t export_csv(History& history, ExportKind kind, const ExportFilter& filter,
                       QIODevice& out);

// The export's column names, in order.
const std::vector<std::string>& csv_columns(ExportKind kind);
// One field, quoted when RFC 4180 asks for it.
std::string csv_field(const std::string& text);
// UTC ms as ISO-8601 UTC with milliseconds; "" for 0 (a time not known).
std::string iso_utc(std::int64_t ms);
// A date or time of the command line's --from and --to, as UTC ms: "2027-01-04" (midnight UTC
// beginning that day, or, with `end_of_day`, the midnight ending it, so that --to takes the whole
// day in), "2027-01-04T12:30:00Z", "2027-01-04T12:30:00+02:00" or "2027-01-04T12:30" (UTC).
// Nothing for any other text.
std::optional<std::int64_t> parse_date(const std::string& text, bool end_of_day = false);

}  // namespace tarvel::history
