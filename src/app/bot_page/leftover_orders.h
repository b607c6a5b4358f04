#pragma once

#include <QFrame>
#include <QString>
#include <vector>

#include "app/bot_page/bot_orders.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace tarvel {

class Bot;

// The bot's own orders that a forced stop left standing on the exchange, on the "Live trade" tab
// of a stopped bot, with the button that cancels them. The page fills it and does the cancelling
// (off the GUI thread); the panel only shows.
class LeftoverOrders : public QFrame {
    Q_OBJECT

  public:
    explicit LeftoverOrders(QWidget* parent = nullptr);

    // Shows the orders, or hides the panel when there are none; `note` is the line under them
    // (what the last cancel did), empty for none.
    void show_orders(const std::vector<StandingOrder>& orders, const Bot& bot,
                     const QString& note = {});
    // While a cancel runs the button waits and says so.
    void set_busy(bool busy);
    const std::vector<StandingOrder>& orders() const { return orders_; }

    QLabel* title = nullptr;
    QTableWidget* table = nullptr;
    QLabel* note = nullptr;
    QPushButton* btn_cancel = nullptr;

  signals:
    void cancel();

  private:
    std::vector<StandingOrder> orders_;
};

}  // namespace tarvel
