// The program's own start-up and window, closed as soon as it shows: it prints what the user
// would see ("window: <title> <width>x<height> page=<object name of the page shown>"), the font
// its texts are drawn in ("font: <family>"), and then closes the window, so the process ends with
// the event loop's code as when a user closes it.
#include <QFontInfo>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <cstdio>

#include "app/app_main.h"
#include "app/confirm/confirm.h"
#include "app/main/main_window.h"

int main(int argc, char** argv) {
    // The probe closes the window as a user who agreed to leave running bots would.
    const tarvel::ScopedAnswer yes([](const tarvel::Question&) { return true; });
    tarvel::app_main(argc, argv, [](tarvel::MainWindow& window) {
        const auto* pages = window.findChild<QStackedWidget*>("app_pages");
        const QWidget* page = pages != nullptr ? pages->currentWidget() : nullptr;
        std::printf("window: %s %dx%d page=%s visible=%d\n",
                    window.windowTitle().toUtf8().constData(), window.width(), window.height(),
                    page != nullptr ? page->objectName().toUtf8().constData() : "-",
                    window.isVisible() ? 1 : 0);
        // The bottom line's font is the style's "Segoe UI"; what it resolves to is what shows.
        const auto* bottom = window.findChild<QLabel*>("label_bottom");
        std::printf("font: %s\n", bottom != nullptr
                                      ? QFontInfo(bottom->font()).family().toUtf8().constData()
                                      : "-");
        std::fflush(stdout);
        window.close();
    });
}
