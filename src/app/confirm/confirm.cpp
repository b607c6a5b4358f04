#include "app/confirm/confirm.h"

#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace tarvel {

namespace {

// GUI thread only.
ScopedAnswer::Hook& answer_hook() {
    static auto* hook = new ScopedAnswer::Hook();
    return *hook;
}

// The window's dark theme does not reach a box of its own: it carries the same colours.
const char* const kBoxStyle =
    "QMessageBox { background-color: #1b1e23; }\n"
    "QLabel { color: #dddddd; font-family: \"Segoe UI\"; font-size: 10pt; }\n"
    "QPushButton { background-color: #2c3644; color: #dddddd; border: none; border-radius: 5px;"
    " padding: 6px 16px; min-width: 80px; }\n"
    "QPushButton:hover { background-color: #36404e; }\n"
    "QPushButton#confirm_yes { background-color: #d1276b; color: #ffffff; }\n"
    "QPushButton#confirm_yes:hover { background-color: #e0387b; }";

}  // namespace

ScopedAnswer::ScopedAnswer(Hook hook) : previous_(std::exchange(answer_hook(), std::move(hook))) {}

ScopedAnswer::~ScopedAnswer() {
    answer_hook() = std::move(previous_);
}

std::unique_ptr<QMessageBox> question_box(QWidget* parent, const Question& question) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setObjectName(QStringLiteral("confirm_box"));
    box->setStyleSheet(QString::fromLatin1(kBoxStyle));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(question.title);
    box->setText(QStringLiteral("<b>%1</b>").arg(question.text.toHtmlEscaped()));
    box->setInformativeText(question.details);
    QPushButton* yes = box->addButton(question.yes, QMessageBox::AcceptRole);
    yes->setObjectName(QStringLiteral("confirm_yes"));
    QPushButton* no = box->addButton(QMessageBox::tr("Cancel"), QMessageBox::RejectRole);
    no->setObjectName(QStringLiteral("confirm_no"));
    // Enter and Escape both keep things as they are: going ahead takes a deliberate click.
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    return box;
}

bool ask(QWidget* parent, const Question& question) {
    if (answer_hook()) {
        return answer_hook()(question);
    }
    const auto box = question_box(parent, question);
    box->exec();
    return box->clickedButton() != nullptr &&
           box->clickedButton()->objectName() == QLatin1String("confirm_yes");
}

}  // namespace tarvel
