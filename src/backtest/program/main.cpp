// The backtest command on its own, until the program's own `tarvel backtest` calls it.
#include <QCoreApplication>
#include <QStringList>

#include "backtest/backtest_command.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return tarvel::backtest::backtest_command(args);
}
