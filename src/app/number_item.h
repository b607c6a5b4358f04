#pragma once

#include <QTableWidgetItem>

namespace tarvel {

// A table cell that shows a formatted figure and sorts by the number behind it ("14.83" after
// "2.62", "-10.36" first), aligned right as figures are.
class NumberItem final : public QTableWidgetItem {
  public:
    NumberItem(const QString& text, double value) : QTableWidgetItem(text) {
        setData(Qt::UserRole, value);
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        return data(Qt::UserRole).toDouble() < other.data(Qt::UserRole).toDouble();
    }
};

}  // namespace tarvel
