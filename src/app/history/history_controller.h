#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvel {

class Bot;
class HistoryTab;

// Where an export goes: asks with a save dialog, or the tests' answer
// (HistoryController::set_path_chooser). Empty when the user chose no file.
QString choose_export_path(QWidget* parent, const QString& title, const QString& suggested);
// Writes one kind of export (every bot's when bot_id is 0) to `path` on a thread of its own
// and gives the outcome in a line on the GUI thread, to `done`, unless `owner` has gone.
void export_to_file(QObject* owner, const std::string& db_path, std::int64_t bot_id, bool rounds,
                    const QString& path, std::function<void(const QString&, bool)> done);

// Feeds a bot's History tab: reads its rounds and fills from trade.db, writes the CSV exports and
// runs the audit against the exchange, all on threads of their own (the file is read on a
// connection of its own, the exchange is asked through the bot's adapter), and shows what they
// give on the GUI thread.
class HistoryController : public QObject {
    Q_OBJECT

  public:
    HistoryController(std::shared_ptr<Bot> bot, HistoryTab* tab, QObject* parent = nullptr);

    // Reads the rounds again (the tab is shown, or a round was booked). One reading at a time;
    // a call meanwhile asks for one more when it ends.
    void refresh();
    int pending() const { return pending_; }

    // Where an export goes: asks the user with a save dialog; tests put their own answer.
    using PathChooser = std::function<QString(const QString& suggested)>;
    static void set_path_chooser(PathChooser chooser);

  private:
    void load_fills(std::int64_t round);
    void export_csv(bool rounds);
    void run_audit(std::int64_t from_ms, std::int64_t to_ms);
    // Runs `work` on a thread of its own and `done` with its outcome on the GUI thread, unless
    // this controller has gone by then.
    void off_gui(std::function<std::function<void()>()> work);

    std::shared_ptr<Bot> bot_;
    QPointer<HistoryTab> tab_;
    std::string db_path_;
    int pending_ = 0;
    bool loading_ = false;
    bool again_ = false;
};

}  // namespace tarvel
