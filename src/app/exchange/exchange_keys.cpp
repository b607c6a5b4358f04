#include "app/exchange/exchange_keys.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSizePolicy>
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/confirm/confirm.h"
#include "app/gui_inbox.h"
#include "base/logging.h"
#include "exchange/connection.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "repository/exchange_model.h"
#include "settings/exchange_entry.h"
#include "settings/settings.h"
#include "ui_exchange_settings.h"

namespace tarvel {

namespace {

// GUI thread only. Every save of an exchange takes the next number; a test's answer is stored
// only while its save is the exchange's latest. Panels come and go with the page, so the
// numbers live beside them, for the process.
std::map<std::string, unsigned long long>& latest_saves() {
    static auto* saves = new std::map<std::string, unsigned long long>();
    return *saves;
}

// GUI thread only.
int& running_tests() {
    static int running = 0;
    return running;
}

// GUI thread only. For each exchange whose connection was open when its streams switch was
// first changed, that connection and the way it was opened: it keeps that way until the program
// starts again, and the panel says so while the switch says otherwise.
struct OpenedWith {
    std::weak_ptr<Exchange> adapter;
    bool streams = false;
};
std::map<std::string, OpenedWith>& opened_with() {
    static auto* opened = new std::map<std::string, OpenedWith>();
    return *opened;
}

std::shared_ptr<Exchange> open_connection(const std::string& exchange_id) {
    for (const auto& adapter : Exchanges::exchanges()) {
        if (adapter->id() == exchange_id) {
            return adapter;
        }
    }
    return nullptr;
}

// As the settings page draws its switches.
const QString kSwitchLook = QStringLiteral(
    "QCheckBox { spacing: 10px; }"
    "QCheckBox::indicator { width: 16px; height: 16px; border: none; border-radius: 4px;"
    " background-color: #D1D5DB; }"
    "QCheckBox::indicator:hover { background-color: #e5e7eb; }"
    "QCheckBox::indicator:checked { background-color: qlineargradient(spread:pad, x1:0, y1:0,"
    " x2:1, y2:0, stop:0 rgb(59, 130, 246), stop:1 rgb(139, 92, 246));"
    " image: url(:/icons_svg/images/icons_svg/icon_check.svg); }"
    "QCheckBox::indicator:checked:hover { background-color: rgb(126, 99, 246); }"
    "QCheckBox:disabled { color: #6b7280; }"
    "QCheckBox::indicator:disabled { background-color: #4b5563; }");
// Under the switch's text: the indicator's width and the spacing after it.
constexpr int kHintIndent = 26;

const QString kGoodLook = QStringLiteral(
    "font-weight: 800;\nfont-size: 10pt;\nfont-family: \"Segoe UI\";\ncolor: rgb(31, 210, 124);");
const QString kBadLook = QStringLiteral(
    "font-weight: 800;\nfont-size: 10pt;\nfont-family: \"Segoe UI\";\ncolor: rgb(209, 39, 107);");

// The logo is read from the working directory, by the exchange's name. A name that is not a
// plain lower-case word (a hand-edited row) names no file at all rather than a path elsewhere.
QString logo_path(const std::string& name) {
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (!plain) {
        return QString();
    }
    return QDir::current().absoluteFilePath(QStringLiteral("images/exchanges/") +
                                            QString::fromStdString(name) + QStringLiteral(".svg"));
}

// Writes the exchange's row and refreshes its entry from it, as one save: a failure before the
// commit stores nothing and leaves the entry as it was. `enciphered` holds the tested secret and
// pass phrase as they are stored; without it the row keeps the public key alone, as not working.
// False (logged) when nothing was stored.
bool store_keys(Settings& settings, const std::string& name, const std::string& public_key,
                const std::optional<std::pair<std::string, std::string>>& enciphered,
                const std::vector<std::string>& hidden) {
    std::shared_ptr<ExchangeModel> row;
    std::optional<ExchangeModel> before;
    try {
        row = ExchangeModel::get_key(name);
        if (!row) {
            logging::error("The keys of " + name +
                           " were not saved: the exchanges table has no row for it.");
            return false;
        }
        before.emplace();
        before->public_key = row->public_key;
        before->secret_key = row->secret_key;
        before->password = row->password;
        before->good_key = row->good_key;
        row->public_key = public_key;
        row->secret_key = enciphered ? enciphered->first : std::string();
        row->password = enciphered ? enciphered->second : std::string();
        row->good_key = enciphered.has_value();
        ExchangeModel::commit();
    } catch (const std::exception& e) {
        if (row && before) {
            // The record stays in this thread's unit of work: give it back what the file holds,
            // so that no later commit of the thread writes the keys this save did not store.
            row->public_key = before->public_key;
            row->secret_key = before->secret_key;
            row->password = before->password;
            row->good_key = before->good_key;
        }
        logging::error(
            mask_secrets("The keys of " + name + " were not saved: " + e.what(), hidden));
        return false;
    }
    settings.set_exchange(*row);
    return true;
}

}  // namespace

// One credential test. The texts are fixed before its thread starts and only read there; the
// panel's pointer and the status it replaced belong to the GUI thread.
struct ExchangeKeys::KeyTest {
    std::string name;
    std::string public_key;
    std::string secret;
    std::string password;
    unsigned long long save = 0;
    Settings* settings = nullptr;
    QPointer<ExchangeKeys> panel;
    QString info_before;
    QString look_before;

    KeyTest() = default;
    KeyTest(const KeyTest&) = delete;
    KeyTest& operator=(const KeyTest&) = delete;
    ~KeyTest() {
        std::fill(secret.begin(), secret.end(), '\0');
        std::fill(password.begin(), password.end(), '\0');
    }
};

ExchangeKeys::ExchangeKeys(Settings& settings_, std::shared_ptr<ExchangeEntry> exchange_,
                           QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui_ExchangeSettings>()),
      settings(settings_),
      exchange(exchange_ ? std::move(exchange_)
                         : throw std::invalid_argument("ExchangeKeys needs an exchange entry")),
      image(logo_path(exchange->name())) {
    GuiInbox::instance();
    ui->setupUi(this);
    const auto entry = exchange->snapshot();
    if (entry.name != "okx") {
        ui->password_div->hide();
    }
    ui->exchange_info->clear();
    // A long status (a connection setting's fault) wraps under itself beside the logo instead
    // of running off the panel's edge.
    ui->exchange_info->setWordWrap(true);
    ui->exchange_info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ui->exchange_title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    // A missing file shows no logo and no text (a null pixmap clears the label), without a
    // message: Qt's SVG reader would complain about the file it cannot open.
    const QIcon logo = !image.isEmpty() && QFileInfo::exists(image) ? QIcon(image) : QIcon();
    ui->exchange_title->setPixmap(logo.pixmap(QSize(100, 20)));

    ui->btn_save->setEnabled(false);
    ui->public_key->setText(QString::fromStdString(entry.public_key));
    ui->secret_key->setEchoMode(QLineEdit::Password);
    ui->password->setEchoMode(QLineEdit::Password);
    if (!entry.secret_key.empty()) {
        ui->secret_key->setText(QString::fromStdString(entry.secret_key));
        ui->password->setText(QString::fromStdString(entry.password));
    } else {
        ui->secret_key->clear();
        ui->password->clear();
    }
    // A long key reads from its start, not scrolled to its end.
    for (auto* field : {ui->public_key, ui->secret_key, ui->password}) {
        field->setCursorPosition(0);
    }

    if (!entry.public_key.empty()) {
        if (entry.secret_key.empty()) {
            ui->exchange_info->setText(QStringLiteral("No secret key"));
        } else if (entry.good_key) {
            show_info(QStringLiteral("Working keys"), Look::good);
        } else {
            show_info(QStringLiteral("Not working keys"), Look::bad);
        }
    }
    // Keys cannot work, nor be tested, while the setting that says where the exchange is
    // cannot be trusted: that is the first thing to mend.
    if (const auto problem = Exchanges::connection_problem(entry.name); !problem.empty()) {
        show_info(QString::fromStdString(problem), Look::bad);
    }

    build_streams_switch();

    // After the texts above, so that a new panel's button stays disabled until an edit.
    ui->public_key->setEnabled(true);
    ui->secret_key->setEnabled(true);
    ui->password->setEnabled(true);
    for (auto* field : {ui->public_key, ui->secret_key, ui->password}) {
        connect(field, &QLineEdit::textChanged, this, &ExchangeKeys::on_change);
    }
    connect(ui->btn_save, &QPushButton::clicked, this, &ExchangeKeys::btn_save_clicked);
}

ExchangeKeys::~ExchangeKeys() = default;

int ExchangeKeys::key_tests_running() {
    return running_tests();
}

void ExchangeKeys::show_info(const QString& text, Look look) {
    ui->exchange_info->setText(text);
    switch (look) {
        case Look::good:
            ui->exchange_info->setStyleSheet(kGoodLook);
            break;
        case Look::bad:
            ui->exchange_info->setStyleSheet(kBadLook);
            break;
        case Look::plain:
            ui->exchange_info->setStyleSheet(QString());
            break;
    }
}

void ExchangeKeys::build_streams_switch() {
    const std::string id = exchange->name();
    if (std::find(Exchanges::available.begin(), Exchanges::available.end(), id) ==
        Exchanges::available.end()) {
        // A part named after an exchange the program does not know would make the whole
        // setting wrong: such a row gets no switch.
        return;
    }
    auto* div = new QFrame(ui->exchange_block);
    div->setObjectName(QStringLiteral("streams_div"));
    auto* layout = new QVBoxLayout(div);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(2);
    streams_check = new QCheckBox(tr("Live updates over WebSocket (streams)"), div);
    streams_check->setObjectName(QStringLiteral("streams_switch"));
    streams_check->setStyleSheet(kSwitchLook);
    streams_check->setCursor(Qt::PointingHandCursor);
    streams_hint = new QLabel(div);
    streams_hint->setObjectName(QStringLiteral("streams_hint"));
    streams_hint->setWordWrap(true);
    streams_hint->setContentsMargins(kHintIndent, 0, 0, 0);
    layout->addWidget(streams_check);
    layout->addWidget(streams_hint);
    ui->exchange_block_layout->insertWidget(
        ui->exchange_block_layout->indexOf(ui->exchange_buttons), div);
    // The form caps the panel at the height of the keys alone.
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(ui->exchange_block)}) {
        w->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    show_streams_switch();
    // Clicks only: showing the stored value writes nothing.
    connect(streams_check, &QCheckBox::clicked, this, &ExchangeKeys::streams_switched);
}

void ExchangeKeys::show_streams_switch() {
    if (streams_check == nullptr) {
        return;
    }
    const std::string id = exchange->name();
    const std::string text = settings.get_setting(kConnectionSetting);
    const auto setting = ConnectionSetting::parse(text, Exchanges::available);
    const auto on = tarvel::streams_switch(text, id);
    const auto problem = setting.problems.find(id);
    const QString plain = QStringLiteral("color: #8a93a3; font-size: 8pt;");
    if (problem != setting.problems.end() || !on) {
        streams_check->setChecked(false);
        streams_check->setEnabled(false);
        const QString reason = problem != setting.problems.end()
                                   ? QString::fromStdString(problem->second)
                                   : tr("The connection setting cannot be read.");
        // The status line above names the same fault when the program read it at its start.
        streams_hint->setText(ui->exchange_info->text() == reason
                                  ? tr("Unavailable until the connection setting is mended.")
                                  : reason);
        streams_hint->setStyleSheet(plain);
        return;
    }
    streams_check->setEnabled(true);
    streams_check->setChecked(*on);
    QString hint = tr("Fills and prices arrive at once; off: the bots poll the exchange.");
    const auto opened = opened_with().find(id);
    const auto adapter = open_connection(id);
    if (opened != opened_with().end() && adapter && opened->second.adapter.lock() == adapter &&
        opened->second.streams != *on) {
        hint += QLatin1Char(' ') + tr("Takes effect when Tarvel starts again.");
    }
    streams_hint->setText(hint);
    streams_hint->setStyleSheet(plain);
}

void ExchangeKeys::streams_switched(bool on) {
    const std::string id = exchange->name();
    const std::string before = settings.get_setting(kConnectionSetting);
    const auto setting = ConnectionSetting::parse(before, Exchanges::available);
    const auto was = tarvel::streams_switch(before, id);
    const auto after = with_streams_switch(before, id, on);
    if (!setting.problems.empty() || !was || !after) {
        show_streams_switch();  // disabled, with the reason
        return;
    }
    try {
        Settings::save(kConnectionSetting, *after);
    } catch (const std::exception& e) {
        logging::error("The streams switch of " + id + " was not saved: " + e.what());
        show_streams_switch();
        streams_hint->setText(tr("Not saved: %1").arg(QString::fromStdString(e.what())));
        return;
    }
    settings.set(kConnectionSetting, *after);
    // A connection opened from now on (keys saved for the first time, a key test) takes the
    // new switch, when the registry's options came from this setting; one open already keeps
    // what it was opened with.
    if (Exchanges::connection() == setting.options) {
        Exchanges::configure_connection(*after);
    }
    if (const auto adapter = open_connection(id)) {
        auto& opened = opened_with()[id];
        if (opened.adapter.lock() != adapter) {
            opened = {adapter, *was};
        }
    }
    show_streams_switch();
}

void ExchangeKeys::on_change() {
    // The test answers for the texts it was given; an edit meanwhile is saved by another click,
    // once the answer is in.
    if (_testing) {
        _edited_while_testing = true;
        return;
    }
    ui->btn_save->setEnabled(true);
}

void ExchangeKeys::btn_save_clicked() {
    if (_testing) {
        return;
    }
    ui->btn_save->setEnabled(false);
    const std::string public_key = ui->public_key->text().toStdString();
    const std::string secret = ui->secret_key->text().toStdString();
    const std::string password = ui->password->text().toStdString();
    if (secret.empty() && !confirm_clear()) {
        ui->btn_save->setEnabled(true);  // the edit stands, unsaved
        return;
    }
    const auto save = ++latest_saves()[exchange->name()];

    if (!secret.empty()) {
        start_key_test(public_key, secret, password, save);
        return;
    }
    // Shown before the write, so that it stays when the write fails.
    show_info(QStringLiteral("Saved!"), Look::plain);
    store_keys(settings, exchange->name(), public_key, std::nullopt, {});
}

bool ExchangeKeys::confirm_clear() {
    const auto entry = exchange->snapshot();
    if (entry.secret_key.empty() || !_users) {
        return true;  // nothing stored to lose
    }
    const auto users = _users();
    if (users.empty()) {
        return true;
    }
    QStringList names;
    int working = 0;
    for (const auto& user : users) {
        names << QString::fromStdString(user.bot_name) +
                     (user.working ? tr(" (running)") : QString());
        working += user.working ? 1 : 0;
    }
    QString exchange_name = QString::fromStdString(entry.name);
    if (!exchange_name.isEmpty()) {
        exchange_name[0] = exchange_name[0].toUpper();
    }
    const QString list = names.join(QStringLiteral(", "));
    QString details = users.size() == 1
                          ? tr("1 bot trades on %1: %2.").arg(exchange_name, list)
                          : tr("%1 bots trade on %2: %3.")
                                .arg(QString::number(users.size()), exchange_name, list);
    details += QStringLiteral("\n\n");
    if (working > 0) {
        details += tr("A running bot goes on with the connection it has until Tarvel closes. ");
    }
    details +=
        tr("After that none of them can start or resume until working keys are saved "
           "again; their orders stay on the exchange meanwhile.");
    return ask(this, {tr("Clear keys"), tr("Clear the keys of %1?").arg(exchange_name), details,
                      tr("Clear keys")});
}

void ExchangeKeys::start_key_test(const std::string& public_key, const std::string& secret,
                                  const std::string& password, unsigned long long save) {
    auto test = std::make_shared<KeyTest>();
    test->name = exchange->name();
    test->public_key = public_key;
    test->secret = secret;
    test->password = password;
    test->save = save;
    test->settings = &settings;
    test->panel = this;
    test->info_before = ui->exchange_info->text();
    test->look_before = ui->exchange_info->styleSheet();

    _testing = true;
    _edited_while_testing = false;
    show_info(QStringLiteral("Checking..."), Look::plain);
    ++running_tests();
    try {
        std::thread([test]() mutable {
            bool passed = false;
            std::optional<std::pair<std::string, std::string>> enciphered;
            try {
                passed =
                    Exchanges::key_test(test->name, test->public_key, test->secret, test->password);
                if (passed) {
                    // The cipher's key derivation is slow on purpose: it runs here rather than
                    // on the GUI thread. The pass phrase is enciphered even when empty.
                    enciphered.emplace(test->settings->encrypt_exchange_secret(test->secret),
                                       test->settings->encrypt_exchange_secret(test->password));
                }
            } catch (const std::exception& e) {
                console_line(mask_secrets(std::string("Key test: ") + e.what(),
                                          {test->secret, test->password}));
            }
            // The answer takes the test along, so that the GUI thread is the last to hold it.
            GuiInbox::instance().post(
                [test = std::move(test), passed, enciphered = std::move(enciphered)]() mutable {
                    finish_key_test(*test, passed, enciphered);
                });
        }).detach();
    } catch (const std::system_error& e) {
        --running_tests();
        _testing = false;
        logging::error("The keys of " + test->name + " could not be tested: " + e.what());
        ui->exchange_info->setText(test->info_before);
        ui->exchange_info->setStyleSheet(test->look_before);
        ui->btn_save->setEnabled(true);
    }
}

void ExchangeKeys::finish_key_test(KeyTest& test, bool passed, const Enciphered& enciphered) {
    --running_tests();
    bool stored = false;
    if (passed && latest_saves()[test.name] == test.save) {
        if (enciphered) {
            stored = store_keys(*test.settings, test.name, test.public_key, enciphered,
                                {test.secret, test.password});
        } else {
            logging::error("The keys of " + test.name +
                           " were not saved: they could not be enciphered.");
        }
    }
    ExchangeKeys* panel = test.panel.data();
    if (panel == nullptr) {
        return;
    }
    panel->_testing = false;
    if (const auto problem = Exchanges::connection_problem(test.name);
        !passed && !problem.empty()) {
        panel->show_info(QString::fromStdString(problem), Look::bad);
    } else if (!passed) {
        panel->show_info(test.name == "okx" && test.password.empty()
                             ? QStringLiteral("Invalid password.")
                             : QStringLiteral("Invalid API-keys or IP address."),
                         Look::bad);
    } else if (stored) {
        panel->show_info(QStringLiteral("Success!"), Look::good);
    } else {
        // Nothing was stored (a failed write, or a later save of the exchange came first): the
        // status line keeps what it said before the test.
        panel->ui->exchange_info->setText(test.info_before);
        panel->ui->exchange_info->setStyleSheet(test.look_before);
    }
    if (panel->_edited_while_testing) {
        panel->ui->btn_save->setEnabled(true);
    }
}

}  // namespace tarvel
