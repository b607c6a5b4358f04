#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/client/records.h"

namespace tarvel::client::answer {

// Reading exchange answers defensively. Every failure raises ExchangeError("{context}: malformed
// answer: ..."), so that an HTML page, a truncated body or a field of the wrong type is a clear
// exchange error for the caller and never a crash. {context} names the exchange and the request
// ("binance GET /api/v3/account").

Record parse_json(const std::string& body, const std::string& context);
// Bytes past a body's end that the reader may look at: a body whose capacity leaves this much
// room is read in place, without a copy.
inline constexpr std::size_t kReadPadding = 64;
// The parsed body, or nothing when it is not JSON (or nested absurdly deep).
std::optional<Record> try_parse_json(const std::string& body);
// A short printable excerpt of a body for error texts.
std::string excerpt(std::string_view body);

[[noreturn]] void malformed(const std::string& context, const std::string& what);

const Record& object_field(const Record& object, const char* key, const std::string& context);
const Record& array_field(const Record& object, const char* key, const std::string& context);
std::string text(const Record& object, const char* key, const std::string& context);
// Text or nothing when the field is missing or null.
std::optional<std::string> optional_text(const Record& object, const char* key,
                                         const std::string& context);
// A decimal number sent as text ("0.1") or as a JSON number. Empty text and null give nothing
// when allowed; a missing field raises only when required.
std::optional<double> number(const Record& object, const char* key, const std::string& context,
                             bool required);
// The field's decimal text as sent ("0.10000000"), for exact arithmetic; nothing when empty.
std::optional<std::string> decimal_text(const Record& object, const char* key,
                                        const std::string& context, bool required);
// A whole number sent as JSON integer or as digit text ("1597026383085").
std::optional<std::int64_t> integer(const Record& object, const char* key,
                                    const std::string& context, bool required);
// An id sent as JSON integer or text, as text.
std::string id_text(const Record& object, const char* key, const std::string& context);

}  // namespace tarvel::client::answer
