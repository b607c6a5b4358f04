#pragma once

#include <QLocale>
#include <QString>

#include "app/figures.h"

namespace tarvel {

// What the short log view needs to know of its bot to write the engine's figures for people.
struct LogFigures {
    Figures places;
    QString base;   // "BTC"
    QString quote;  // "USDT"
};

// A short-log line as the engine wrote it ("used: 1749.1278399999999 balance_limit: 1000.0"),
// with each figure written as the bot's screens write it: a price at the market's tick, an
// amount at its lot step, a value at its coin's usual precision, grouped in the user's locale,
// and the round's start time as a local time. What a figure is comes from its label before it or
// the coin after it; a figure neither names keeps its digits without the float noise. Counts and
// ids (whole numbers) stay as they are. The full log file keeps the engine's own texts.
QString short_log_text(const QString& line, const LogFigures& figures,
                       const QLocale& locale = QLocale());

}  // namespace tarvel
