#pragma once

#include <gtest/gtest.h>

#include <string>

#include "repository/db.h"
#include "support/temp_dir.h"

namespace tarvel::testing {

// A fresh trade.db in a temporary folder for every test.
class DbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_path = (dir / "trade.db").string();
        db::set_busy_timeout_ms(5000);
        db::set_busy_retry_seconds(300);
        db::init_db("sqlite:///" + db_path);
    }

    TempDir dir;
    std::string db_path;
};

}  // namespace tarvel::testing
