#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Ui_ExchangeSettings;
class QCheckBox;
class QLabel;

namespace tarvel {

class ExchangeEntry;
class Settings;

// The panel of one exchange on the API keys page: its logo, a status line, the public key, the
// secret and (OKX only) the pass phrase. Saving tests the credentials against the exchange and
// stores them enciphered; saving an empty secret stores the keys as not working.
//
// Under the keys, the exchange's streams switch: whether the connection hears of fills and
// prices over the exchange's WebSocket streams or polls for them. It is the exchange's
// "streams" in the `exchange_connection` setting, stored at once when clicked; a setting that
// cannot be read is left as it is, and the switch is disabled with the reason.
//
// The credential test waits on the network, so it runs on a thread of its own while the panel
// shows "Checking..." and keeps its button disabled. Its answer is stored on the GUI thread
// whether or not the panel still exists (the page is rebuilt on every visit), and shown only if
// it does. Stores follow the order of the saves of their exchange: the answer of a test that a
// later save of the same exchange overtook (keys cleared on a rebuilt page meanwhile) is not
// stored.
class ExchangeKeys : public QWidget {
    Q_OBJECT

  public:
    // exchange: the settings store's own entry (from Settings::exchanges() or get_exchange()),
    // so that a refresh through the store shows here; it must not be null. The store must
    // outlive every credential test the panel starts: it is the process's one store.
    ExchangeKeys(Settings& settings, std::shared_ptr<ExchangeEntry> exchange,
                 QWidget* parent = nullptr);
    ~ExchangeKeys() override;
    ExchangeKeys(const ExchangeKeys&) = delete;
    ExchangeKeys& operator=(const ExchangeKeys&) = delete;

    std::unique_ptr<Ui_ExchangeSettings> ui;
    Settings& settings;
    const std::shared_ptr<ExchangeEntry> exchange;
    // Absolute path of the exchange's logo file; empty for a name that cannot be a file name.
    const QString image;

    QCheckBox* streams_check = nullptr;
    // What the switch does, why it cannot be used, or when a change takes effect.
    QLabel* streams_hint = nullptr;

    // A field was edited. Not a slot: the form's by-name wiring would look for a widget
    // "change" behind any slot named on_<...>.
    void on_change();
    void btn_save_clicked();

    // A bot that trades on this panel's exchange, and whether it works now.
    struct User {
        std::string bot_name;
        bool working = false;
    };
    // Who uses the exchange, asked when stored keys are about to be cleared: clearing keys that
    // bots use asks first. Without it the panel asks nothing.
    void set_users(std::function<std::vector<User>()> users) { _users = std::move(users); }

    // This panel's credential test has not answered yet.
    bool testing() const { return _testing; }
    // Credential tests of all panels, gone or not, whose answer the GUI thread has not handled
    // yet. Tests wait for none to be left before the parts an answer uses go.
    static int key_tests_running();

  private:
    struct KeyTest;
    enum class Look { good, bad, plain };
    // A tested secret and pass phrase as the exchanges table stores them.
    using Enciphered = std::optional<std::pair<std::string, std::string>>;

    void show_info(const QString& text, Look look);
    void build_streams_switch();
    // Shows the switch as the stored setting has it; disabled with the reason when the setting
    // cannot be read.
    void show_streams_switch();
    void streams_switched(bool on);
    // Asks before stored keys that bots use are cleared; true when they may go.
    bool confirm_clear();
    void start_key_test(const std::string& public_key, const std::string& secret,
                        const std::string& password, unsigned long long save);
    // The answer, on the GUI thread: stored unless a later save of the exchange overtook the
    // test, then shown if the panel is still there.
    static void finish_key_test(KeyTest& test, bool passed, const Enciphered& enciphered);

    bool _testing = false;
    bool _edited_while_testing = false;
    std::function<std::vector<User>()> _users;
};

}  // namespace tarvel
