#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tarvel::testing {

// A strict RFC 4180 reader for the tests: records end with CRLF, a quoted field may hold commas,
// line breaks and doubled quotes; anything else (a bare LF, a quote inside an unquoted field,
// text after a closing quote, a missing last CRLF) is an error.
inline std::vector<std::vector<std::string>> read_csv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    const auto fail = [&](const char* why) {
        throw std::runtime_error(std::string(why) + " at byte " + std::to_string(i));
    };
    while (i < text.size()) {
        if (text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    fail("unterminated quoted field");
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            if (i < text.size() && text[i] != ',' && text[i] != '\r') {
                fail("text after a closing quote");
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r') {
                if (text[i] == '"' || text[i] == '\n') {
                    fail("a quote or line break in an unquoted field");
                }
                field += text[i++];
            }
        }
        if (i >= text.size()) {
            fail("the last record has no CRLF");
        }
        if (text[i] == ',') {
            record.push_back(std::move(field));
            field.clear();
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || text[i + 1] != '\n') {
            fail("a CR without LF");
        }
        record.push_back(std::move(field));
        field.clear();
        records.push_back(std::move(record));
        record.clear();
        i += 2;
    }
    return records;
}

}  // namespace tarvel::testing
