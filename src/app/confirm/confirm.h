#pragma once

#include <QString>
#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace tarvel {

// A question put to the user before a command that cannot be taken back: what the command is
// about to do, in words and figures, and the word of the button that does it.
struct Question {
    QString title;
    QString text;     // the question itself, one line
    QString details;  // what will happen, figures included
    QString yes;      // the button that goes ahead; the other one changes nothing
};

// Asks in a message box over `parent` and waits for the answer; true when the user went ahead.
// While a ScopedAnswer lives, its hook answers instead and no box opens.
bool ask(QWidget* parent, const Question& question);

// The box ask() shows, not yet shown: its buttons are "confirm_yes" and "confirm_no", the latter
// the default. The caller owns it.
std::unique_ptr<QMessageBox> question_box(QWidget* parent, const Question& question);

// Answers every question asked while it lives, in place of the user (tests, the screenshot
// driver). GUI thread only; the newest one answers.
class ScopedAnswer {
  public:
    using Hook = std::function<bool(const Question&)>;
    explicit ScopedAnswer(Hook hook);
    ~ScopedAnswer();
    ScopedAnswer(const ScopedAnswer&) = delete;
    ScopedAnswer& operator=(const ScopedAnswer&) = delete;

  private:
    Hook previous_;
};

}  // namespace tarvel
