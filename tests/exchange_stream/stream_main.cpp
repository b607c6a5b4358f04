// The streams run Qt event loops on threads of their own, which Qt allows only once the process
// has its application object; the test thread itself never runs an event loop.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
