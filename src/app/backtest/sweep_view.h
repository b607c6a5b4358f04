#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/bot_page/settings_check.h"
#include "backtest/sweep.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace tarvel {

// A setting as the bot page names it ("Profit, %", "Open orders"); the balance limit in percent
// or in the grid's coin, as the form holds it.
QString sweep_setting_label(const std::string& key, bool limit_in_percent = true,
                            const QString& grid_coin = QString());

// The profit of every variant of a sweep as a grid of cells: the first setting's values across,
// the second's up (one row for a sweep of one setting), each cell writing its profit, green for
// a gain and red for a loss, stronger the further from nothing. A click (or the arrow keys)
// selects a cell.
class SweepHeatMap : public QWidget {
    Q_OBJECT

  public:
    explicit SweepHeatMap(QWidget* parent = nullptr);

    // The variants in run_sweep's order for `axes` (one or two), their profits in `coin` with
    // `places` digits; the axes named by `axis_titles`.
    void show_variants(const std::vector<backtest::SweepVariant>& variants,
                       const std::vector<backtest::SweepAxis>& axes,
                       const std::vector<QString>& axis_titles, const QString& coin, int places);
    void clear();

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    // The variant of a cell (column from the left, row from the bottom), -1 outside the map.
    int variant_at(int column, int row) const;
    QString cell_text(int column, int row) const;
    QColor cell_color(int column, int row) const;
    QRect cell_rect(int column, int row) const;

    int selected() const { return selected_; }
    void select(int variant);  // -1: none; emits nothing

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void variant_selected(int variant);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

  private:
    struct Cell {
        QString text;
        QColor fill;
        QColor ink;
        QString tip;
    };
    struct Layout {
        int left = 0;
        int top = 0;
        int cell_w = 0;
        int cell_h = 0;
    };
    Layout layout() const;
    int index_of(int column, int row) const;
    int cell_width() const;
    int label_width() const;

    std::vector<Cell> cells_;  // in the variants' order
    std::vector<QString> x_labels_;
    std::vector<QString> y_labels_;
    QString x_title_;
    QString y_title_;
    int columns_ = 0;
    int rows_ = 0;
    int selected_ = -1;
    int best_ = -1;
};

// The sweep's half of the backtest window: one or two settings with a range each, the number of
// variants they make, the heat map of the variants' profits, the variants ranked by profit or by
// their largest unrealised loss, and the command that puts a chosen variant on the bot's form.
class SweepPanel : public QWidget {
    Q_OBJECT

  public:
    // The most variants a sweep from the window runs: a map of 20 by 20 still reads.
    static constexpr std::size_t kMostVariants = 400;

    explicit SweepPanel(const SettingsInput& form, QWidget* parent = nullptr);

    // The ranges around the form's values (the settings picked stay picked).
    void set_form(const SettingsInput& form);
    // The axes picked; problem() says why they cannot run.
    std::vector<backtest::SweepAxis> axes() const;
    QString problem() const;

    void show_variants(std::vector<backtest::SweepVariant> variants,
                       std::vector<backtest::SweepAxis> axes, const QString& coin, int places);
    const std::vector<backtest::SweepVariant>& variants() const { return variants_; }
    // The variant selected on the map or in the table that ran, if any.
    const backtest::SweepVariant* chosen() const;
    void select(int variant);
    // The chosen variant's values as the map writes them: "Profit, % 0.8 and Open orders 3".
    QString chosen_text() const;

    QString label(const std::string& key) const;

    QComboBox* x_key = nullptr;
    QDoubleSpinBox* x_from = nullptr;
    QDoubleSpinBox* x_to = nullptr;
    QDoubleSpinBox* x_step = nullptr;
    QComboBox* y_key = nullptr;  // its first entry: no second setting
    QDoubleSpinBox* y_from = nullptr;
    QDoubleSpinBox* y_to = nullptr;
    QDoubleSpinBox* y_step = nullptr;
    QLabel* count_line = nullptr;
    QLabel* map_title = nullptr;
    SweepHeatMap* heat_map = nullptr;
    QComboBox* rank_by = nullptr;
    QTableWidget* ranked = nullptr;
    QPushButton* btn_use = nullptr;
    QLabel* refused_line = nullptr;

  signals:
    void axes_changed();

  private:
    struct Axis {
        QComboBox* key;
        QDoubleSpinBox* from;
        QDoubleSpinBox* to;
        QDoubleSpinBox* step;
    };
    void fit_axis(const Axis& axis);  // its fields to the setting picked, around the form's value
    std::optional<backtest::SweepAxis> axis_of(const Axis& axis) const;
    void update_count();
    void fill_ranking();
    void sync_use();

    SettingsInput form_;
    Axis x_{};
    Axis y_{};
    std::vector<backtest::SweepVariant> variants_;
    std::vector<backtest::SweepAxis> shown_axes_;
    QString coin_;
    int places_ = 2;
};

}  // namespace tarvel
