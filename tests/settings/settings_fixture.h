#pragma once

#include <gtest/gtest.h>

#include "repository/db.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvel::testing {

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_url = "sqlite:///" + (dir / "trade.db").string();
        db::init_db(db_url);
        Settings::reset_shared_state();
    }

    TempDir dir;
    std::string db_url;
};

}  // namespace tarvel::testing
