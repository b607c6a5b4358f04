#pragma once

#include <QFrame>
#include <QString>

#include "enums/state.h"
#include "enums/strategies.h"

class QPushButton;

namespace tarvel {

// The drop-down behind the bot page's "more" button: the commands that stop a running bot in
// other ways than Stop, reset its profit, or delete a stopped bot. A child of the page, hidden
// until the page asks for it.
class MoreSubMenu : public QFrame {
    Q_OBJECT

  public:
    explicit MoreSubMenu(QWidget* parent = nullptr);

    // Enables the commands that make sense for the bot's state and strategy, then shows the
    // frame.
    void show_menu(State state, Strategies strategy);

    QPushButton* btn_extra_stop = nullptr;
    QPushButton* btn_forced_stop = nullptr;
    QPushButton* btn_reset = nullptr;
    QPushButton* btn_delete = nullptr;

  signals:
    // The command word of the button pressed: "extra_stop", "forced_stop", "reset_profit" or
    // "delete".
    void status(const QString& command);

  private:
    QPushButton* add_button(const char* name, const QString& text, const QString& command);
};

}  // namespace tarvel
