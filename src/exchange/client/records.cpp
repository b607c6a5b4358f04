#include "exchange/client/records.h"

#include "base/number_format.h"

namespace tarvel::client {

namespace {

void write(const Record& value, std::string& out) {
    switch (value.type()) {
        case Record::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                out += Record(key).dump(-1, ' ', false, Record::error_handler_t::replace);
                out += ": ";
                write(item, out);
            }
            out.push_back('}');
            break;
        }
        case Record::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                write(item, out);
            }
            out.push_back(']');
            break;
        }
        case Record::value_t::number_float:
            out += shortest_double(value.get<double>());
            break;
        case Record::value_t::string:
            // Escaped as JSON text, invalid UTF-8 from an exchange replaced rather than thrown.
            out += value.dump(-1, ' ', false, Record::error_handler_t::replace);
            break;
        default:
            out += value.dump();
            break;
    }
}

}  // namespace

Record number_or_null(std::optional<double> value) {
    return value ? Record(*value) : Record(nullptr);
}

std::string wire_text(const Record& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_float()) {
        return plain_decimal(value.get<double>());
    }
    return value.dump(-1, ' ', false, Record::error_handler_t::replace);
}

std::string record_text(const Record& record) {
    std::string out;
    write(record, out);
    return out;
}

}  // namespace tarvel::client
