#include "app/bot_page/more_sub_menu.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvel {

MoreSubMenu::MoreSubMenu(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("more_sub_menu"));
    setFixedSize(120, 120);
    setStyleSheet(QStringLiteral(
        "#more_sub_menu { background-color: #171f2e; border-radius: 5px; }\n"
        "QPushButton { background-color: transparent; border: none; border-radius: 5px;"
        " text-align: left; color: #999999; padding: 5px; }\n"
        "QPushButton:hover { background-color: #151617; color: #CCCCCC; }\n"
        // Commands that do not apply to the bot's state are shown but read as unavailable.
        "QPushButton:disabled { color: #4a505a; }"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    auto* inner = new QFrame(this);
    inner->setObjectName(QStringLiteral("more_sub_menu_frame"));
    outer->addWidget(inner);
    auto* list = new QVBoxLayout(inner);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(1);

    btn_extra_stop =
        add_button("btn_extra_stop", tr("Sell all and stop"), QStringLiteral("extra_stop"));
    btn_forced_stop =
        add_button("btn_forced_stop", tr("Forced stop"), QStringLiteral("forced_stop"));
    btn_reset = add_button("btn_reset", tr("Reset profit"), QStringLiteral("reset_profit"));
    btn_delete = add_button("btn_delete", tr("Delete"), QStringLiteral("delete"));
    for (auto* b : {btn_extra_stop, btn_forced_stop, btn_reset, btn_delete}) {
        list->addWidget(b);
    }

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(15);
    shadow->setXOffset(0);
    shadow->setYOffset(0);
    shadow->setColor(QColor(0, 0, 0, 160));
    setGraphicsEffect(shadow);
    hide();
}

QPushButton* MoreSubMenu::add_button(const char* name, const QString& text,
                                     const QString& command) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumHeight(30);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this, command] {
        hide();
        emit status(command);
    });
    return button;
}

void MoreSubMenu::show_menu(State state, Strategies strategy) {
    const bool working = state == State::RUNNING || state == State::STOPPING;
    btn_forced_stop->setEnabled(working);
    btn_extra_stop->setEnabled(working && strategy == Strategies::LONG);
    btn_delete->setEnabled(state == State::STOPPED);
    btn_reset->setEnabled(true);
    show();
    raise();
}

}  // namespace tarvel
