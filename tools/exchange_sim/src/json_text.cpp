#include "json_text.h"

#include <cstdio>

namespace exchange_sim {

void JsonText::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!filled_.empty()) {
        if (filled_.back()) {
            out_.push_back(',');
        }
        filled_.back() = true;
    }
}

JsonText& JsonText::begin_object() {
    separate();
    out_.push_back('{');
    filled_.push_back(false);
    return *this;
}

JsonText& JsonText::end_object() {
    out_.push_back('}');
    filled_.pop_back();
    return *this;
}

JsonText& JsonText::begin_array() {
    separate();
    out_.push_back('[');
    filled_.push_back(false);
    return *this;
}

JsonText& JsonText::end_array() {
    out_.push_back(']');
    filled_.pop_back();
    return *this;
}

JsonText& JsonText::key(std::string_view name) {
    str(name);
    out_.push_back(':');
    after_key_ = true;
    return *this;
}

JsonText& JsonText::str(std::string_view value) {
    separate();
    out_.push_back('"');
    for (const char c : value) {
        switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
                    out_ += buf;
                } else {
                    out_.push_back(c);
                }
        }
    }
    out_.push_back('"');
    return *this;
}

JsonText& JsonText::num(std::int64_t value) {
    separate();
    out_ += std::to_string(value);
    return *this;
}

JsonText& JsonText::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

}  // namespace exchange_sim
