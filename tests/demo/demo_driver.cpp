// The program as scripts/demo starts it, with a user at its window: the real start-up and
// window on the working directory's trade.db, then, once the window shows, a scripted user who
// finds the demo's starter bot listed, makes an ETH/USDT bot of their own with the default
// settings on the new-bot page (a short request pause, so that the test's round takes seconds),
// creates and starts it, waits until that bot has booked a round's profit, and closes the
// window. Each step waits for what it needs, with a
// bound; a user who cannot go on says why and leaves with status 3.

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/app_main.h"
#include "app/bot_button/bot_button.h"
#include "app/bot_page/bot_page.h"
#include "app/bot_page/bot_page_form.h"
#include "app/confirm/confirm.h"
#include "app/main/main_window.h"
#include "core/bot.h"

namespace {

using namespace tarvel;

constexpr std::chrono::seconds kPatience{150};

class ScriptedUser : public QObject {
  public:
    explicit ScriptedUser(MainWindow& window)
        : QObject(&window), window_(window), since_(std::chrono::steady_clock::now()) {
        auto* tick = new QTimer(this);
        connect(tick, &QTimer::timeout, this, [this] { step(); });
        tick->start(100);
    }

  private:
    enum class Stage { kNewBot, kCreate, kStart, kWaitForProfit, kDone };

    void step() {
        if (stage_ == Stage::kDone) {
            return;
        }
        if (std::chrono::steady_clock::now() - since_ > kPatience) {
            std::printf("DRIVER gave up waiting at stage %d\n", static_cast<int>(stage_));
            std::fflush(stdout);
            stage_ = Stage::kDone;
            QCoreApplication::exit(3);
            return;
        }
        switch (stage_) {
            case Stage::kNewBot:
                // The demo's own BTC/USDT bot, stopped until someone starts it.
                if (window_.buttons.size() != 1) {
                    return;
                }
                window_.btn_add_bot_clicked();
                stage_ = Stage::kCreate;
                break;
            case Stage::kCreate: {
                // The exchanges with working keys fill the page's list: the demo's, at once.
                BotPage* page = window_.bot_page;
                if (page == nullptr || page->ui->exchange_comboBox->count() == 0) {
                    return;
                }
                page->ui->base_currency_lineEdit->setText("ETH");
                page->ui->stake_currency_lineEdit->setText("USDT");
                page->ui->interval_doubleSpinBox->setValue(0.1);
                page->ui->btn_save->click();
                stage_ = Stage::kStart;
                break;
            }
            case Stage::kStart: {
                BotPage* page = window_.bot_page;
                if (window_.buttons.size() != 2 || page == nullptr || !page->bot ||
                    page->bot->base_currency != "ETH" || !page->ui->btn_start->isEnabled()) {
                    return;
                }
                page->ui->btn_start->click();
                std::printf("DRIVER started the bot on %s\n",
                            page->ui->exchange_comboBox->currentText().toStdString().c_str());
                std::fflush(stdout);
                stage_ = Stage::kWaitForProfit;
                break;
            }
            case Stage::kWaitForProfit: {
                std::shared_ptr<Bot> bot;
                for (const auto* button : window_.buttons) {
                    if (button->bot()->base_currency == "ETH") {
                        bot = button->bot();
                    }
                }
                if (!bot || bot->profit.load() <= 0.0) {
                    return;
                }
                std::printf("DRIVER booked %.10f\n", bot->profit.load());
                std::fflush(stdout);
                stage_ = Stage::kDone;
                window_.close();
                break;
            }
            case Stage::kDone:
                break;
        }
    }

    MainWindow& window_;
    std::chrono::steady_clock::time_point since_;
    Stage stage_ = Stage::kNewBot;
};

}  // namespace

int main(int argc, char** argv) {
    // The scripted user means every command it gives, closing with a bot running included.
    const tarvel::ScopedAnswer yes([](const tarvel::Question&) { return true; });
    tarvel::app_main(argc, argv, [](MainWindow& window) { new ScriptedUser(window); });
}
