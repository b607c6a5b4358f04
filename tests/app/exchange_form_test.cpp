// The exchange keys panel form: the names, texts and starting states the panel builds on. The
// panel itself masks the secrets, fills and enables the fields; the form must not do it first.
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <vector>

#include "ui_exchange_settings.h"

namespace {

class ExchangeForm : public ::testing::Test {
  protected:
    void SetUp() override { ui.setupUi(&panel); }

    QWidget panel;
    Ui_ExchangeSettings ui;
};

TEST_F(ExchangeForm, PanelSizeAndLayout) {
    EXPECT_EQ(panel.objectName(), "ExchangeSettings");
    EXPECT_EQ(panel.windowTitle(), "Form");
    EXPECT_EQ(panel.size(), QSize(808, 200));
    EXPECT_EQ(panel.minimumHeight(), 150);
    EXPECT_EQ(panel.maximumHeight(), 200);
    auto* layout = qobject_cast<QVBoxLayout*>(panel.layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->spacing(), 0);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    ASSERT_EQ(layout->count(), 1);
    EXPECT_EQ(layout->itemAt(0)->widget(), ui.exchange_block);

    EXPECT_EQ(ui.exchange_block->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(ui.exchange_block->frameShadow(), QFrame::Raised);
    EXPECT_EQ(ui.exchange_block->minimumSize(), QSize(300, 150));
    EXPECT_EQ(ui.exchange_block->maximumHeight(), 200);
    ASSERT_EQ(ui.exchange_block->layout(), ui.exchange_block_layout);
    EXPECT_EQ(ui.exchange_block_layout->objectName(), "exchange_block_layout");
    EXPECT_EQ(ui.exchange_block_layout->sizeConstraint(), QLayout::SetMaximumSize);
}

TEST_F(ExchangeForm, RowsTopToBottomEachWithItsWidgets) {
    struct Row {
        const char* name;
        const char* cls;
        QFrame* frame;
        std::vector<QWidget*> widgets;
    };
    const std::vector<Row> rows = {
        {"exchange_info_block",
         "QFrame",
         ui.exchange_info_block,
         {ui.exchange_title, ui.exchange_info}},
        {"frame", "QFrame", ui.frame, {ui.label, ui.public_key}},
        {"frame_2", "QFrame", ui.frame_2, {ui.label_2, ui.secret_key}},
        {"password_div", "QFrame", ui.password_div, {ui.label_3, ui.password}},
        {"exchange_buttons", "QFrame", ui.exchange_buttons, {ui.btn_save}},
    };
    ASSERT_EQ(ui.exchange_block_layout->count(), static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(ui.exchange_block_layout->itemAt(i)->widget(), row.frame) << row.name;
        const auto found = panel.findChildren<QWidget*>(row.name);
        ASSERT_EQ(found.size(), 1) << row.name;
        EXPECT_STREQ(found.front()->metaObject()->className(), row.cls) << row.name;
        auto* line = qobject_cast<QHBoxLayout*>(row.frame->layout());
        ASSERT_NE(line, nullptr) << row.name;
        EXPECT_EQ(line->contentsMargins(), QMargins(0, 0, 0, 0)) << row.name;
        ASSERT_EQ(line->count(), static_cast<int>(row.widgets.size())) << row.name;
        for (int j = 0; j < line->count(); ++j) {
            EXPECT_EQ(line->itemAt(j)->widget(), row.widgets[j]) << row.name << " item " << j;
        }
    }
}

TEST_F(ExchangeForm, WidgetsTheBehaviourUsesAreFoundByNameWithTheirKind) {
    struct Named {
        const char* name;
        const char* cls;
    };
    const std::vector<Named> widgets = {
        {"exchange_block", "QFrame"}, {"exchange_title", "QLabel"}, {"exchange_info", "QLabel"},
        {"label", "QLabel"},          {"public_key", "QLineEdit"},  {"label_2", "QLabel"},
        {"secret_key", "QLineEdit"},  {"label_3", "QLabel"},        {"password", "QLineEdit"},
        {"btn_save", "QPushButton"},  {"password_div", "QFrame"},
    };
    for (const auto& [name, cls] : widgets) {
        const auto found = panel.findChildren<QWidget*>(name);
        ASSERT_EQ(found.size(), 1) << name;
        EXPECT_STREQ(found.front()->metaObject()->className(), cls) << name;
    }
}

TEST_F(ExchangeForm, TextsComeFromRetranslate) {
    const std::vector<std::pair<QLabel*, const char*>> labels = {
        {ui.exchange_title, "Binance"}, {ui.exchange_info, "Info"}, {ui.label, "Public key"},
        {ui.label_2, "Secret key"},     {ui.label_3, "Password"},
    };
    const std::vector<std::pair<QLineEdit*, const char*>> fields = {
        {ui.public_key, "Public key"}, {ui.secret_key, "Secret key"}, {ui.password, ""}};
    auto expect_form_texts = [&] {
        for (const auto& [label, text] : labels) {
            EXPECT_EQ(label->text(), text) << label->objectName().toStdString();
        }
        for (const auto& [field, text] : fields) {
            EXPECT_EQ(field->text(), text) << field->objectName().toStdString();
        }
        EXPECT_EQ(ui.password->placeholderText(), "Password");
        EXPECT_EQ(ui.btn_save->text(), "Save exchange API authorization data");
        EXPECT_EQ(panel.windowTitle(), "Form");
    };
    expect_form_texts();
    for (const auto& [label, text] : labels) {
        label->setText("changed");
    }
    ui.public_key->setText("changed");
    ui.password->setPlaceholderText("changed");
    ui.btn_save->setText("changed");
    ui.retranslateUi(&panel);
    expect_form_texts();
}

TEST_F(ExchangeForm, FieldsStartDisabledAndUnmasked) {
    for (auto* field : {ui.public_key, ui.secret_key, ui.password}) {
        const auto name = field->objectName().toStdString();
        EXPECT_FALSE(field->isEnabled()) << name;
        // Masking is the panel's step, after it has put the stored values in.
        EXPECT_EQ(field->echoMode(), QLineEdit::Normal) << name;
    }
    EXPECT_FALSE(ui.btn_save->isEnabled());
    EXPECT_EQ(ui.btn_save->minimumHeight(), 26);
    EXPECT_EQ(ui.exchange_info->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    for (auto* label : {ui.label, ui.label_2, ui.label_3}) {
        EXPECT_EQ(label->minimumWidth(), 60) << label->objectName().toStdString();
        EXPECT_EQ(label->maximumWidth(), 60) << label->objectName().toStdString();
    }
}

// Exchanges without a pass phrase hide its row; the rest of the panel stays as it was.
TEST_F(ExchangeForm, HidingThePasswordRowHidesOnlyIt) {
    panel.show();
    ui.password_div->hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ui.password->isVisible());
    EXPECT_FALSE(ui.label_3->isVisible());
    for (QWidget* w : std::vector<QWidget*>{ui.exchange_title, ui.exchange_info, ui.public_key,
                                            ui.secret_key, ui.label, ui.label_2, ui.btn_save}) {
        EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    }
    EXPECT_GE(panel.height(), 150);
    EXPECT_LE(panel.height(), 200);
}

}  // namespace
