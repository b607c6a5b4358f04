#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/client/records.h"

namespace tarvel::client {
namespace {

TEST(RecordText, FieldsInOrderWithShortestNumbers) {
    const Record order = {{"id", "7"},
                          {"price", 0.1},
                          {"amount", 1e-07},
                          {"cost", 0.30000000000000004},
                          {"timestamp", 1700000000000},
                          {"fee", nullptr},
                          {"list", {1.5, "a", true}},
                          {"nested", {{"z", 2.0}, {"a", -0.0025}}}};
    EXPECT_EQ(record_text(order),
              R"({"id": "7", "price": 0.1, "amount": 1e-07, "cost": 0.30000000000000004, )"
              R"("timestamp": 1700000000000, "fee": null, "list": [1.5, "a", true], )"
              R"("nested": {"z": 2, "a": -0.0025}})");
}

TEST(RecordText, InvalidUtf8IsReplacedNotThrown) {
    const Record r = {{"name", std::string("bad \xff byte")}};
    EXPECT_NO_THROW(record_text(r));
}

// Texts go out escaped exactly as the JSON library writes them, whether plain or not, keys too;
// integers of either sign and the largest unsigned ones likewise.
TEST(RecordText, TextsAndIntegersAreWrittenAsTheJsonLibraryWritesThem) {
    const std::vector<std::string> texts = {"",
                                            "BTCUSDT",
                                            "say \"hi\"",
                                            "back\\slash",
                                            "tab\tnew\nline\r",
                                            std::string("nul\0byte", 8),
                                            "\x01\x1f\x7f",
                                            "caf\xc3\xa9 \xe2\x82\xac",
                                            "bad \xff byte",
                                            "cut \xe2\x82"};
    for (const auto& text : texts) {
        const std::string library =
            Record(text).dump(-1, ' ', false, Record::error_handler_t::replace);
        EXPECT_EQ(json_text(text), library) << library;
        Record keyed = Record::object();
        keyed[text] = text;
        EXPECT_EQ(record_text(keyed), "{" + library + ": " + library + "}");
    }
    const Record numbers = {-9223372036854775807LL - 1, 0, 42, 18446744073709551615ULL, false};
    EXPECT_EQ(record_text(numbers), "[-9223372036854775808, 0, 42, 18446744073709551615, false]");
}

// A currency listed twice keeps its first place with the later figures; nothing held, no entry.
TEST(BalanceRecord, EachCurrencyOnceInTheOrderListed) {
    BalanceBuilder b(Record{{"raw", 1}});
    b.add("USDT", 10, 0, 10);
    b.add("BTC", 0.5, 0.25, 0.75);
    b.add("DUST", 0, 0, 0);
    b.add("USDT", 7, 3, 10);
    const Record balance = std::move(b).finish();
    EXPECT_EQ(record_text(balance),
              R"({"info": {"raw": 1}, "USDT": {"free": 7, "used": 3, "total": 10}, )"
              R"("BTC": {"free": 0.5, "used": 0.25, "total": 0.75}, )"
              R"("free": {"USDT": 7, "BTC": 0.5}, "used": {"USDT": 3, "BTC": 0.25}, )"
              R"("total": {"USDT": 10, "BTC": 0.75}})");
}

TEST(WireText, NumbersArePlainDecimals) {
    EXPECT_EQ(wire_text(Record(0.1)), "0.1");
    EXPECT_EQ(wire_text(Record(1e-07)), "0.0000001");
    EXPECT_EQ(wire_text(Record(12)), "12");
    EXPECT_EQ(wire_text(Record("GTC")), "GTC");
    EXPECT_EQ(wire_text(Record(true)), "true");
}

}  // namespace
}  // namespace tarvel::client
