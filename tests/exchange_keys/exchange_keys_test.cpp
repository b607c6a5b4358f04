// The exchange keys panel as the user meets it: what a panel shows from the stored keys, the
// edits that enable saving, a save that tests the keys against the exchange (the simulator) and
// stores them enciphered, the failures of that test, a save without a secret, a slow or
// unreachable exchange while the window goes on, and saves that the database refuses.
#include <QComboBox>
#include <QDir>
#include <QObject>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "app/bot_page/bot_page.h"
#include "base/logging.h"
#include "core/bots.h"
#include "keys_fixture.h"
#include "support/log_capture.h"
#include "ui_bot_page.h"

namespace tarvel {
namespace {

using testing::KeysPanelTest;
using testing::StoredRow;

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

std::string deciphered(const Settings& store, const std::string& text) {
    return store.decrypt_exchange_secret(text);
}

// --- what a panel shows ----------------------------------------------------------------------

TEST_F(KeysPanelTest, AFreshDatabaseShowsBothPanelsEmptyTheBinanceOneWithoutAPassPhraseRow) {
    const auto entries = store->exchanges();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        panels.push_back(std::make_unique<ExchangeKeys>(*store, entry));
    }
    const std::vector<std::string> names = {"binance", "okx"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto& panel = *panels[i];
        const auto& ui = *panel.ui;
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(panel.exchange, store->get_exchange(names[i]));
        EXPECT_EQ(ui.public_key->text(), "");
        EXPECT_EQ(ui.secret_key->text(), "");
        EXPECT_EQ(ui.password->text(), "");
        EXPECT_EQ(info(panel), "");
        EXPECT_EQ(look(panel), "");
        EXPECT_FALSE(ui.btn_save->isEnabled());
        for (auto* field : {ui.public_key, ui.secret_key, ui.password}) {
            EXPECT_TRUE(field->isEnabled()) << field->objectName().toStdString();
        }
        EXPECT_EQ(ui.public_key->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(ui.secret_key->echoMode(), QLineEdit::Password);
        EXPECT_EQ(ui.password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(ui.password_div->isHidden(), names[i] == "binance");

        EXPECT_EQ(panel.image, QDir::current().absoluteFilePath(QString::fromStdString(
                                   "images/exchanges/" + names[i] + ".svg")));
        EXPECT_TRUE(QDir::isAbsolutePath(panel.image));
        const QPixmap logo = ui.exchange_title->pixmap();
        ASSERT_FALSE(logo.isNull());
        EXPECT_EQ(ui.exchange_title->text(), "");
        // Drawn within 100 x 20, filling one of the two.
        EXPECT_LE(logo.width(), 100);
        EXPECT_LE(logo.height(), 20);
        EXPECT_TRUE(logo.width() == 100 || logo.height() == 20)
            << logo.width() << "x" << logo.height();
    }
}

TEST_F(KeysPanelTest, WithoutTheLogoFileThePanelShowsNeitherLogoNorTheFormsText) {
    std::filesystem::remove_all(dir / "images");
    auto& panel = open_panel("binance");
    EXPECT_TRUE(panel.ui->exchange_title->pixmap().isNull());
    EXPECT_EQ(panel.ui->exchange_title->text(), "");
    EXPECT_EQ(info(panel), "");
}

TEST_F(KeysPanelTest, TheStatusLineAndTheFieldsFollowTheStoredKeys) {
    struct Case {
        const char* what;
        std::string public_key, secret, password;
        bool good;
        QString text;
        QString look;
    };
    const std::vector<Case> cases = {
        {"working", "key-1", "secret-1", "phrase-1", true, "Working keys", good_look},
        {"not working", "key-2", "secret-2", "phrase-2", false, "Not working keys", bad_look},
        {"working, no pass phrase", "key-3", "secret-3", "", true, "Working keys", good_look},
        {"no secret", "key-4", "", "", true, "No secret key", ""},
        {"no secret, marked not working", "key-5", "", "", false, "No secret key", ""},
        {"no public key, a secret", "", "secret-6", "phrase-6", true, "", ""},
        {"nothing", "", "", "", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store_keys("okx", c.public_key, c.secret, c.password, c.good);
        auto& panel = open_panel("okx");
        EXPECT_EQ(info(panel), c.text);
        EXPECT_EQ(look(panel), c.look);
        EXPECT_EQ(panel.ui->public_key->text().toStdString(), c.public_key);
        EXPECT_EQ(panel.ui->secret_key->text().toStdString(), c.secret);
        EXPECT_EQ(panel.ui->password->text().toStdString(), c.password);
        // A long key reads from its start.
        EXPECT_EQ(panel.ui->public_key->cursorPosition(), 0);
        EXPECT_EQ(panel.ui->secret_key->cursorPosition(), 0);
        EXPECT_FALSE(panel.ui->btn_save->isEnabled());
    }
}

TEST_F(KeysPanelTest, APassPhraseWithoutASecretIsNotShown) {
    // A hand-edited row: no secret, but a pass phrase.
    auto row = ExchangeModel::get_key("okx");
    row->public_key = "key";
    row->password = store->encrypt_exchange_secret("a pass phrase");
    ExchangeModel::commit();
    store->set_exchange(*row);
    ASSERT_EQ(store->get_exchange("okx")->password(), "a pass phrase");
    auto& panel = open_panel("okx");
    EXPECT_EQ(panel.ui->password->text(), "");
    EXPECT_EQ(info(panel), "No secret key");
}

TEST_F(KeysPanelTest, EditingAnyFieldEnablesSaving) {
    store_keys("okx", "key", "secret", "phrase", true);
    for (const char* name : {"public_key", "secret_key", "password"}) {
        SCOPED_TRACE(name);
        auto& panel = open_panel("okx");
        ASSERT_FALSE(panel.ui->btn_save->isEnabled());
        auto* field = panel.findChild<QLineEdit*>(name);
        ASSERT_NE(field, nullptr);
        field->insert("x");
        EXPECT_TRUE(panel.ui->btn_save->isEnabled());
    }
}

// --- saving keys that work -------------------------------------------------------------------

class WorkingKeys : public KeysPanelTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(WorkingKeys, AreTestedStoredEncipheredAndShownAsWorkingAfterARebuild) {
    const std::string name = GetParam();
    const auto account = name == "okx" ? sim->okx_account() : sim->binance_account();
    auto& panel = open_panel(name);
    enter(panel, account.api_key, account.secret, account.passphrase);
    save(panel);

    // While the exchange is asked.
    EXPECT_TRUE(panel.testing());
    EXPECT_EQ(info(panel), "Checking...");
    EXPECT_EQ(look(panel), "");
    EXPECT_FALSE(panel.ui->btn_save->isEnabled());
    EXPECT_EQ(ExchangeKeys::key_tests_running(), 1);

    ASSERT_TRUE(answered(panel));
    EXPECT_EQ(info(panel), "Success!");
    EXPECT_EQ(look(panel), good_look);
    EXPECT_FALSE(panel.ui->btn_save->isEnabled());
    EXPECT_EQ(ExchangeKeys::key_tests_running(), 0);

    // The file: the public key in the clear, the secret and the pass phrase enciphered (the
    // pass phrase even when there is none), and nowhere the plain texts.
    const auto row = stored(name);
    EXPECT_EQ(row.public_key, account.api_key);
    EXPECT_EQ(row.good_key, "1");
    EXPECT_NE(row.secret_key, account.secret);
    EXPECT_EQ(deciphered(*store, row.secret_key), account.secret);
    EXPECT_FALSE(row.password.empty());
    EXPECT_EQ(deciphered(*store, row.password), account.passphrase);
    const auto bytes = file_bytes();
    EXPECT_EQ(bytes.find(account.secret), std::string::npos);
    if (!account.passphrase.empty()) {
        EXPECT_EQ(bytes.find(account.passphrase), std::string::npos);
    }

    // The store's entry, which the registry and the bot page read.
    const auto entry = store->get_exchange(name)->snapshot();
    EXPECT_EQ(entry.public_key, account.api_key);
    EXPECT_EQ(entry.secret_key, account.secret);
    EXPECT_EQ(entry.password, account.passphrase);
    EXPECT_TRUE(entry.good_key);
    const auto working = store->working_exchanges();
    EXPECT_EQ(working, std::vector<std::string>{name == "okx" ? "Okx" : "Binance"});

    // The page rebuilt, as "Reload keys" does it.
    panels.clear();
    Gateway(*store).update_exchanges();
    auto& again = open_panel(name);
    EXPECT_EQ(info(again), "Working keys");
    EXPECT_EQ(look(again), good_look);
    EXPECT_EQ(again.ui->public_key->text().toStdString(), account.api_key);
    EXPECT_EQ(again.ui->secret_key->text().toStdString(), account.secret);
    EXPECT_EQ(again.ui->password->text().toStdString(), account.passphrase);
    EXPECT_FALSE(again.ui->btn_save->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Exchanges, WorkingKeys, ::testing::Values("binance", "okx"),
                         [](const auto& info) { return info.param; });

// --- keys the exchange refuses ---------------------------------------------------------------

TEST_F(KeysPanelTest, RefusedKeysStoreNothingAndSayWhyWithoutShowingOrLoggingASecret) {
    const auto binance = sim->binance_account();
    const auto okx = sim->okx_account();
    const std::string wrong_secret = "a-wrong-secret-of-some-length-0123456789";
    const std::string wrong_phrase = "a-wrong-pass-phrase-0123";
    struct Case {
        const char* what;
        std::string exchange, public_key, secret, password;
        QString text;
    };
    const std::vector<Case> cases = {
        {"Binance, wrong secret", "binance", binance.api_key, wrong_secret, "",
         "Invalid API-keys or IP address."},
        {"Binance, unknown key", "binance", "an-unknown-api-key-0123456789", binance.secret, "",
         "Invalid API-keys or IP address."},
        {"OKX, wrong secret, no pass phrase", "okx", okx.api_key, wrong_secret, "",
         "Invalid password."},
        {"OKX, right secret, no pass phrase", "okx", okx.api_key, okx.secret, "",
         "Invalid password."},
        {"OKX, wrong secret, a pass phrase", "okx", okx.api_key, wrong_secret, okx.passphrase,
         "Invalid API-keys or IP address."},
        {"OKX, wrong pass phrase", "okx", okx.api_key, okx.secret, wrong_phrase,
         "Invalid API-keys or IP address."},
    };
    // Keys stored earlier, which a refused save must leave as they are.
    store_keys("binance", "earlier-binance-key", "earlier-binance-secret", "", true);
    store_keys("okx", "earlier-okx-key", "earlier-okx-secret", "earlier-okx-phrase", true);
    const auto rows_before = std::vector<StoredRow>{stored("binance"), stored("okx")};
    const auto entries_before = std::vector<ExchangeEntry::Values>{
        store->get_exchange("binance")->snapshot(), store->get_exchange("okx")->snapshot()};

    testing::LogCapture log;
    ::testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& panel = open_panel(c.exchange);
        ASSERT_EQ(info(panel), "Working keys");
        enter(panel, c.public_key, c.secret, c.password);
        save(panel);
        EXPECT_EQ(info(panel), "Checking...");
        ASSERT_TRUE(answered(panel));
        EXPECT_EQ(info(panel), c.text);
        EXPECT_EQ(look(panel), bad_look);
        EXPECT_FALSE(panel.ui->btn_save->isEnabled());
        EXPECT_EQ(stored("binance"), rows_before[0]);
        EXPECT_EQ(stored("okx"), rows_before[1]);
        for (std::size_t i = 0; i < entries_before.size(); ++i) {
            const auto now = store->get_exchange(entries_before[i].name)->snapshot();
            EXPECT_EQ(now.public_key, entries_before[i].public_key);
            EXPECT_EQ(now.secret_key, entries_before[i].secret_key);
            EXPECT_EQ(now.password, entries_before[i].password);
            EXPECT_EQ(now.good_key, entries_before[i].good_key);
        }
    }
    const std::string console = ::testing::internal::GetCapturedStdout();
    logging::flush();
    const auto lines = log.lines();
    for (const auto& secret :
         {wrong_secret, wrong_phrase, binance.secret, okx.secret, okx.passphrase}) {
        EXPECT_EQ(console.find(secret), std::string::npos) << "console shows a secret";
        for (const auto& line : lines) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

// --- saving without a secret -----------------------------------------------------------------

TEST_F(KeysPanelTest, ClearingTheSecretSavesAtOnceWithoutATestAndTheKeysStopWorking) {
    const auto account = sim->okx_account();
    store_keys("okx", account.api_key, account.secret, account.passphrase, true);
    store_keys("binance", "binance-key", "binance-secret", "", true);
    ASSERT_EQ(store->working_exchanges(), (std::vector<std::string>{"Binance", "Okx"}));
    const auto binance_before = stored("binance");
    // The list of exchanges a new bot's page offers, built as the page is opened.
    Bots bots(*store, std::make_shared<Exchanges>());
    const auto offered = [&] {
        BotPage page(bots, nullptr, *store);
        std::vector<std::string> names;
        for (int i = 0; i < page.ui->exchange_comboBox->count(); ++i) {
            names.push_back(page.ui->exchange_comboBox->itemText(i).toStdString());
        }
        return names;
    };
    ASSERT_EQ(offered(), (std::vector<std::string>{"Binance", "OKX"}));
    sim->clear_request_log();

    auto& panel = open_panel("okx");
    panel.ui->secret_key->clear();
    save(panel);
    // Nothing to test: stored at once, before the event loop runs again.
    EXPECT_FALSE(panel.testing());
    EXPECT_EQ(ExchangeKeys::key_tests_running(), 0);
    EXPECT_EQ(info(panel), "Saved!");
    EXPECT_EQ(look(panel), "");
    EXPECT_FALSE(panel.ui->btn_save->isEnabled());
    EXPECT_EQ(stored("okx"), (StoredRow{account.api_key, "", "", "0"}));
    EXPECT_EQ(stored("binance"), binance_before);
    const auto entry = store->get_exchange("okx")->snapshot();
    EXPECT_EQ(entry.public_key, account.api_key);
    EXPECT_EQ(entry.secret_key, "");
    EXPECT_EQ(entry.password, "");
    EXPECT_FALSE(entry.good_key);
    // The bot page no longer offers the exchange.
    EXPECT_EQ(store->working_exchanges(), std::vector<std::string>{"Binance"});
    EXPECT_EQ(offered(), std::vector<std::string>{"Binance"});
    EXPECT_TRUE(drive([] { return true; }));
    EXPECT_TRUE(sim->request_log().counts.empty());

    panels.clear();
    auto& again = open_panel("okx");
    EXPECT_EQ(info(again), "No secret key");
    EXPECT_EQ(again.ui->password->text(), "");
}

// --- the page rebuilt by "Reload keys" -------------------------------------------------------

TEST_F(KeysPanelTest, ReloadingTheKeysDropsARowOfAnExchangeThatIsNotSupported) {
    exec_on_file(
        "INSERT INTO exchanges (name, public_key, secret_key, password, good_key) "
        "VALUES ('kraken', 'k', '', '', 1)");
    Gateway(*store).update_exchanges();
    EXPECT_EQ(stored_names(), "binance,okx");
    std::vector<std::string> shown;
    for (const auto& entry : store->exchanges()) {
        panels.push_back(std::make_unique<ExchangeKeys>(*store, entry));
        shown.push_back(panels.back()->exchange->name());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"binance", "okx"}));
}

// --- a slow or unreachable exchange ----------------------------------------------------------

TEST_F(KeysPanelTest, ASlowExchangeLeavesTheWindowGoingAndTheButtonDisabledUntilItAnswers) {
    const auto account = sim->binance_account();
    auto& panel = open_panel("binance");
    panel.resize(600, 180);
    panel.show();
    enter(panel, account.api_key, account.secret);
    sim->inject_fault(testing::slow_balance("binance", 1500, true));

    auto* paints = new PaintCounter(panel.ui->exchange_info);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        panel.ui->exchange_info->update();
    });
    ticker.start(20);
    save(panel);
    ASSERT_TRUE(panel.testing());

    // The window goes on while the exchange takes its time; an edit meanwhile does not enable
    // saving, since the test answers for the texts it was given.
    int paints_while_testing = 0;
    int ticks_while_testing = 0;
    bool edited = false;
    ASSERT_TRUE(drive([&] {
        if (!panel.testing()) {
            return true;
        }
        paints_while_testing = paints->count;
        ticks_while_testing = ticks;
        if (ticks >= 3 && !edited) {
            panel.ui->public_key->insert("-edited");
            edited = true;
        }
        EXPECT_EQ(info(panel), "Checking...");
        EXPECT_FALSE(panel.ui->btn_save->isEnabled());
        return false;
    }));
    EXPECT_TRUE(edited);
    EXPECT_GE(ticks_while_testing, 3);
    EXPECT_GE(paints_while_testing, 3);

    EXPECT_EQ(info(panel), "Success!");
    EXPECT_EQ(look(panel), good_look);
    // What was tested is what is stored; the edit waits for its own save.
    EXPECT_EQ(stored("binance").public_key, account.api_key);
    EXPECT_EQ(stored("binance").good_key, "1");
    EXPECT_TRUE(panel.ui->btn_save->isEnabled());
}

TEST_F(KeysPanelTest, AnUnreachableExchangeAnswersWithTheFailureTextWithinTheClientsTimeOut) {
    // A loopback port nobody listens on any more.
    std::string closed;
    {
        exchange_sim::Simulator gone;
        gone.start();
        closed = gone.url();
        gone.stop();
    }
    connect_to(closed);
    const auto account = sim->binance_account();
    auto& panel = open_panel("binance");
    auto* paints = new PaintCounter(panel.ui->exchange_info);
    panel.resize(600, 180);
    panel.show();
    ASSERT_TRUE(drive([&] { return paints->count > 0; }));  // on screen
    enter(panel, account.api_key, account.secret);
    save(panel);
    EXPECT_EQ(info(panel), "Checking...");
    ASSERT_TRUE(panel.testing());
    // The port refuses at once, but on the test's own thread: the window paints the status line
    // while the answer is out, and the answer comes within the client's time-out of a request.
    const int before = paints->count;
    panel.ui->exchange_info->repaint();
    EXPECT_EQ(paints->count, before + 1);
    EXPECT_TRUE(panel.testing());
    ASSERT_TRUE(answered(panel, std::chrono::milliseconds(4000)));
    EXPECT_EQ(info(panel), "Invalid API-keys or IP address.");
    EXPECT_EQ(look(panel), bad_look);
    EXPECT_EQ(stored("binance"), (StoredRow{"", "", "", "0"}));
    EXPECT_FALSE(store->get_exchange("binance")->good_key());
}

TEST_F(KeysPanelTest, AnExchangeThatNeverAnswersFailsAtTheClientsTimeOutWhileTheWindowGoesOn) {
    Exchanges::set_connection(
        {{"base_url", sim->url()}, {"connect_timeout_ms", 500}, {"request_timeout_ms", 500}});
    const auto account = sim->binance_account();
    auto& panel = open_panel("binance");
    panel.resize(600, 180);
    panel.show();
    enter(panel, account.api_key, account.secret);
    // The exchange would keep the answer far longer than the client waits.
    sim->inject_fault(testing::slow_balance("binance", 5000, false, 2));
    auto* paints = new PaintCounter(panel.ui->exchange_info);
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { panel.ui->exchange_info->update(); });
    ticker.start(20);
    save(panel);
    int paints_while_testing = 0;
    ASSERT_TRUE(drive(
        [&] {
            if (panel.testing()) {
                paints_while_testing = paints->count;
                return false;
            }
            return true;
        },
        std::chrono::milliseconds(4000)));
    EXPECT_GE(paints_while_testing, 3);
    EXPECT_EQ(info(panel), "Invalid API-keys or IP address.");
    EXPECT_EQ(look(panel), bad_look);
    EXPECT_EQ(stored("binance"), (StoredRow{"", "", "", "0"}));
}

TEST_F(KeysPanelTest, AConnectionDroppedWhileTheBalanceIsAskedIsAFailure) {
    const auto account = sim->okx_account();
    auto& panel = open_panel("okx");
    enter(panel, account.api_key, account.secret, account.passphrase);
    sim->inject_fault(testing::slow_balance("okx", 200, false));
    save(panel);
    ASSERT_TRUE(answered(panel));
    EXPECT_EQ(info(panel), "Invalid API-keys or IP address.");
    EXPECT_EQ(stored("okx"), (StoredRow{"", "", "", "0"}));
}

// --- saves the database refuses --------------------------------------------------------------

// Every update of an exchanges row fails inside SQLite (not a constraint: the write could work
// another time), as a broken file would make it fail.
constexpr const char* kRefuseUpdates =
    "CREATE TRIGGER refuse_keys BEFORE UPDATE ON exchanges BEGIN "
    "INSERT INTO no_such_table VALUES (1); END";
constexpr const char* kAcceptUpdates = "DROP TRIGGER refuse_keys";

TEST_F(KeysPanelTest, ATestedSaveTheDatabaseRefusesStoresNothingAndKeepsTheEarlierStatus) {
    const auto account = sim->binance_account();
    store_keys("binance", "earlier-key", "earlier-secret", "", true);
    const auto row_before = stored("binance");
    auto& panel = open_panel("binance");
    ASSERT_EQ(info(panel), "Working keys");
    exec_on_file(kRefuseUpdates);

    testing::LogCapture log;
    enter(panel, account.api_key, account.secret);
    save(panel);
    ASSERT_TRUE(answered(panel));
    EXPECT_EQ(info(panel), "Working keys");
    EXPECT_EQ(look(panel), good_look);
    EXPECT_EQ(stored("binance"), row_before);
    const auto entry = store->get_exchange("binance")->snapshot();
    EXPECT_EQ(entry.public_key, "earlier-key");
    EXPECT_EQ(entry.secret_key, "earlier-secret");
    logging::flush();
    EXPECT_TRUE(log.contains("The keys of binance were not saved"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(account.secret), std::string::npos) << line;
    }

    // Once the file takes writes again, a later write of this thread leaves the refused keys
    // unwritten, and a new save works.
    exec_on_file(kAcceptUpdates);
    Settings::save("probe", "1");
    EXPECT_EQ(stored("binance"), row_before);
    type(panel.ui->secret_key, account.secret);
    save(panel);
    ASSERT_TRUE(answered(panel));
    EXPECT_EQ(info(panel), "Success!");
    EXPECT_EQ(stored("binance").public_key, account.api_key);
}

TEST_F(KeysPanelTest, ASaveWithoutSecretTheDatabaseRefusesShowsSavedButStoresNothing) {
    store_keys("binance", "earlier-key", "earlier-secret", "", true);
    const auto row_before = stored("binance");
    auto& panel = open_panel("binance");
    exec_on_file(kRefuseUpdates);
    panel.ui->secret_key->clear();
    save(panel);
    EXPECT_EQ(info(panel), "Saved!");
    EXPECT_EQ(stored("binance"), row_before);
    EXPECT_TRUE(store->get_exchange("binance")->good_key());
    EXPECT_EQ(store->working_exchanges(), std::vector<std::string>{"Binance"});

    exec_on_file(kAcceptUpdates);
    Settings::save("probe", "1");
    EXPECT_EQ(stored("binance"), row_before);
}

TEST_F(KeysPanelTest, WithoutARowForTheExchangeNothingIsStored) {
    const auto account = sim->binance_account();
    exec_on_file("DELETE FROM exchanges WHERE name = 'binance'");
    {
        auto& panel = open_panel("binance");
        enter(panel, account.api_key, account.secret);
        save(panel);
        ASSERT_TRUE(answered(panel));
        // Keys that work, but nowhere to keep them: the status line stays as it was.
        EXPECT_EQ(info(panel), "");
        EXPECT_FALSE(store->get_exchange("binance")->good_key());
    }
    {
        auto& panel = open_panel("binance");
        panel.ui->public_key->insert("key");
        save(panel);
        EXPECT_EQ(info(panel), "Saved!");
        EXPECT_EQ(store->get_exchange("binance")->public_key(), "");
    }
    EXPECT_EQ(stored_names(), "okx");
}

}  // namespace
}  // namespace tarvel
