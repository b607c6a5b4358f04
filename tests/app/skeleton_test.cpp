#include <gtest/gtest.h>

#include <QApplication>

TEST(AppSkeleton, HasAnApplication) {
    EXPECT_NE(QApplication::instance(), nullptr);
}
