#include "exchange/client/answer.h"

#include <mutex>
#include <vector>

#include <charconv>
#include <memory>

#include <simdjson.h>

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

namespace {

static_assert(kReadPadding >= simdjson::SIMDJSON_PADDING);

// As deep as nesting_within lets a body nest.
constexpr std::size_t kMaxDepth = 64;
// Readers keep their buffers (about 14 bytes for each byte of text) for bodies up to this size,
// which covers what a bot reads step by step; a larger body (exchange information, a long page of
// orders) gets a reader of its own, dropped after it. A kept reader starts small and grows to the
// largest body it has read.
constexpr std::size_t kKeptReaderBytes = 32u << 10;
constexpr std::size_t kFirstReaderBytes = 4u << 10;
// Kept readers wait in one pool for the next body of any thread, so that hundreds of bot threads,
// which parse for a moment between pauses of seconds, hold the room of a few readers and not of
// one each; a reader beyond this many idle ones is dropped.
constexpr std::size_t kIdleReaders = 16;

std::unique_ptr<simdjson::dom::parser> new_reader(std::size_t capacity) {
    auto reader = std::make_unique<simdjson::dom::parser>();
    if (reader->allocate(capacity, kMaxDepth) != simdjson::SUCCESS) {
        return nullptr;
    }
    return reader;
}

struct ReaderPool {
    std::mutex mutex;
    std::vector<std::unique_ptr<simdjson::dom::parser>> idle;
};

ReaderPool& reader_pool() {
    // Never destroyed: detached workers parse until the process ends.
    static auto* pool = new ReaderPool();
    return *pool;
}

// A kept reader for the call, back to the pool when it ends.
class PooledReader {
  public:
    PooledReader() {
        auto& pool = reader_pool();
        {
            std::lock_guard lock(pool.mutex);
            if (!pool.idle.empty()) {
                reader_ = std::move(pool.idle.back());
                pool.idle.pop_back();
            }
        }
        if (!reader_) {
            reader_ = new_reader(kFirstReaderBytes);
        }
    }
    ~PooledReader() {
        if (!reader_) {
            return;
        }
        auto& pool = reader_pool();
        std::lock_guard lock(pool.mutex);
        if (pool.idle.size() < kIdleReaders) {
            pool.idle.push_back(std::move(reader_));
        }
    }
    PooledReader(const PooledReader&) = delete;
    PooledReader& operator=(const PooledReader&) = delete;

    simdjson::dom::parser* get() const { return reader_.get(); }

  private:
    std::unique_ptr<simdjson::dom::parser> reader_;
};

// The record of a parsed value, built as nlohmann's own parser builds it: whole numbers from 0 up
// are unsigned, below 0 signed; a key given twice keeps its first place and its last value.
Record build(simdjson::dom::element value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
        case element_type::OBJECT: {
            const simdjson::dom::object object = value.get_object().value_unsafe();
            Record out(Record::value_t::object);
            auto& fields = out.get_ref<Record::object_t&>();
            fields.reserve(object.size());
            for (const auto field : object) {
                auto [it, added] = fields.emplace(std::string(field.key), build(field.value));
                if (!added) {
                    it->second = build(field.value);
                }
            }
            return out;
        }
        case element_type::ARRAY: {
            const simdjson::dom::array array = value.get_array().value_unsafe();
            Record out(Record::value_t::array);
            auto& items = out.get_ref<Record::array_t&>();
            items.reserve(array.size());
            for (const auto item : array) {
                items.push_back(build(item));
            }
            return out;
        }
        case element_type::STRING:
            return Record(std::string(value.get_string().value_unsafe()));
        case element_type::INT64: {
            const std::int64_t n = value.get_int64().value_unsafe();
            return n >= 0 ? Record(static_cast<std::uint64_t>(n)) : Record(n);
        }
        case element_type::UINT64:
            return Record(value.get_uint64().value_unsafe());
        case element_type::DOUBLE:
            return Record(value.get_double().value_unsafe());
        case element_type::BOOL:
            return Record(value.get_bool().value_unsafe());
        case element_type::NULL_VALUE:
            break;
    }
    return Record(nullptr);
}

// The body read with simdjson, which checks the whole text (structure, numbers, escapes, UTF-8)
// before anything is built and is several times faster than building records while lexing.
// Nothing when it refuses the body: the caller then asks nlohmann's parser, which decides, so
// that a body either reader would refuse is refused as before and the rare text they read
// differently (a whole number past 64 bits, which nlohmann reads as a double) comes out as
// before too.
std::optional<Record> fast_parse(const std::string& body) {
    std::optional<PooledReader> kept;
    std::unique_ptr<simdjson::dom::parser> own;
    simdjson::dom::parser* reader = nullptr;
    if (body.size() <= kKeptReaderBytes) {
        kept.emplace();
        reader = kept->get();
    } else {
        own = new_reader(body.size());
        reader = own.get();
    }
    if (reader == nullptr) {
        return std::nullopt;
    }
    const auto parsed = reader->parse(body);
    if (parsed.error() != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return build(parsed.value_unsafe());
}

std::optional<Record> nlohmann_parse(const std::string& body) {
    if (!nesting_within(body, static_cast<int>(kMaxDepth))) {
        return std::nullopt;
    }
    Record out = Record::parse(body, nullptr, false);
    if (out.is_discarded()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<Record> try_parse_json(const std::string& body) {
    if (auto fast = fast_parse(body)) {
        return fast;
    }
    return nlohmann_parse(body);
}

Record parse_json(const std::string& body, const std::string& context) {
    if (auto fast = fast_parse(body)) {
        return std::move(*fast);
    }
    if (!nesting_within(body, static_cast<int>(kMaxDepth))) {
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
