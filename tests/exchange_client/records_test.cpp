#include <gtest/gtest.h>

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

TEST(WireText, NumbersArePlainDecimals) {
    EXPECT_EQ(wire_text(Record(0.1)), "0.1");
    EXPECT_EQ(wire_text(Record(1e-07)), "0.0000001");
    EXPECT_EQ(wire_text(Record(12)), "12");
    EXPECT_EQ(wire_text(Record("GTC")), "GTC");
    EXPECT_EQ(wire_text(Record(true)), "true");
}

}  // namespace
}  // namespace tarvel::client
