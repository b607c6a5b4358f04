#include "exchange/client/answer.h"

#include <charconv>

#include "base/number_format.h"
#include "exchange/client/decimal.h"
#include "exchange/client/errors.h"

namespace tarvel::client::answer {

std::string excerpt(std::string_view body) {
    std::string out;
    for (char c : body.substr(0, 80)) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u >= 0x20 && u < 0x7f ? c : ' ');
    }
    if (body.size() > 80) {
        out += "...";
    }
    return out;
}

void malformed(const std::string& context, const std::string& what) {
    throw ExchangeError(context + ": malformed answer: " + what);
}

namespace {

// Real answers nest a few levels deep; a hostile or broken body nested thousands deep would only
// cost stack in the recursive walks over records, so it is refused before parsing.
bool nesting_within(const std::string& body, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : body) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

std::optional<Record> try_parse_json(const std::string& body) {
    if (!nesting_within(body, 64)) {
        return std::nullopt;
    }
    Record out = Record::parse(body, nullptr, false);
    if (out.is_discarded()) {
        return std::nullopt;
    }
    return out;
}

Record parse_json(const std::string& body, const std::string& context) {
    if (!nesting_within(body, 64)) {
        malformed(context, "nested too deeply");
    }
    Record out = Record::parse(body, nullptr, false);
    if (out.is_discarded()) {
        malformed(context, body.empty() ? std::string("empty body")
                                        : "not JSON (\"" + excerpt(body) + "\")");
    }
    return out;
}

namespace {

const Record* find(const Record& object, const char* key, const std::string& context) {
    if (!object.is_object()) {
        malformed(context, std::string("expected an object holding \"") + key + "\"");
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string describe(const Record& value) {
    return excerpt(value.dump(-1, ' ', false, Record::error_handler_t::replace));
}

}  // namespace

const Record& object_field(const Record& object, const char* key, const std::string& context) {
    const Record* v = find(object, key, context);
    if (v == nullptr || !v->is_object()) {
        malformed(context, std::string("field \"") + key + "\" missing or not an object");
    }
    return *v;
}

const Record& array_field(const Record& object, const char* key, const std::string& context) {
    const Record* v = find(object, key, context);
    if (v == nullptr || !v->is_array()) {
        malformed(context, std::string("field \"") + key + "\" missing or not a list");
    }
    return *v;
}

std::optional<std::string> optional_text(const Record& object, const char* key,
                                         const std::string& context) {
    const Record* v = find(object, key, context);
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        malformed(context, std::string("field \"") + key + "\" is not text: " + describe(*v));
    }
    return v->get<std::string>();
}

std::string text(const Record& object, const char* key, const std::string& context) {
    auto v = optional_text(object, key, context);
    if (!v) {
        malformed(context, std::string("field \"") + key + "\" missing");
    }
    return *v;
}

std::optional<std::string> decimal_text(const Record& object, const char* key,
                                        const std::string& context, bool required) {
    const Record* v = find(object, key, context);
    if (v == nullptr || v->is_null()) {
        if (required) {
            malformed(context, std::string("field \"") + key + "\" missing");
        }
        return std::nullopt;
    }
    std::string t;
    if (v->is_string()) {
        t = v->get<std::string>();
        if (t.empty()) {
            if (required) {
                malformed(context, std::string("field \"") + key + "\" is empty");
            }
            return std::nullopt;
        }
    } else if (v->is_number_integer()) {
        t = v->dump();
    } else if (v->is_number_float()) {
        t = plain_decimal(v->get<double>());
    } else {
        malformed(context, std::string("field \"") + key + "\" is not a number: " + describe(*v));
    }
    if (!parse_decimal(t)) {
        malformed(context,
                  std::string("field \"") + key + "\" is not a number: \"" + excerpt(t) + "\"");
    }
    return t;
}

std::optional<double> number(const Record& object, const char* key, const std::string& context,
                             bool required) {
    const auto t = decimal_text(object, key, context, required);
    if (!t) {
        return std::nullopt;
    }
    return parse_decimal(*t);
}

std::optional<std::int64_t> integer(const Record& object, const char* key,
                                    const std::string& context, bool required) {
    const Record* v = find(object, key, context);
    if (v == nullptr || v->is_null() ||
        (v->is_string() && v->get_ref<const std::string&>().empty())) {
        if (required) {
            malformed(context, std::string("field \"") + key + "\" missing");
        }
        return std::nullopt;
    }
    if (v->is_number_integer()) {
        return v->get<std::int64_t>();
    }
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        std::int64_t out = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (ec == std::errc{} && end == s.data() + s.size()) {
            return out;
        }
    }
    malformed(context, std::string("field \"") + key + "\" is not a whole number: " + describe(*v));
}

std::string id_text(const Record& object, const char* key, const std::string& context) {
    const Record* v = find(object, key, context);
    if (v != nullptr && v->is_number_integer()) {
        return v->dump();
    }
    if (v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty()) {
        return v->get<std::string>();
    }
    malformed(context, std::string("field \"") + key + "\" missing or not an id");
}

}  // namespace tarvel::client::answer
