// The screenshot driver of scripts/screenshots: the program's own start-up and window, which it
// then shows page by page, saving each as a PNG into the directory named by its one argument.
// Each picture is the window as a compositing desktop shows it (its rounded frame and shadow on a
// plain backdrop), since Xvfb has no compositor to draw the translucent edges.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStackedWidget>
#include <QTimer>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/app_main.h"
#include "app/main/main_window.h"

namespace {

void save(QWidget& window, const QString& path) {
    QImage canvas(window.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor(58, 63, 72));
    QPainter painter(&canvas);
    // Rendering (rather than grabbing) draws the widgets' graphics effects too: the window's
    // shadow falls on the backdrop around its rounded frame.
    window.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    if (!canvas.save(path)) {
        std::fprintf(stderr, "could not save %s\n", path.toLocal8Bit().constData());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarvel_screenshots DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    char* program_args[] = {argv[0], nullptr};
    tarvel::app_main(1, program_args, [dir](tarvel::MainWindow& window) {
        auto* pages = window.findChild<QStackedWidget*>("app_pages");
        const std::vector<std::pair<QString, QString>> shots = {
            {"home", "home"}, {"page_api_keys", "api_keys"}, {"page_settings", "settings"}};
        // One page every half second: time for the layouts, images and timers to settle.
        for (std::size_t i = 0; i < shots.size(); ++i) {
            QTimer::singleShot(
                500 * static_cast<int>(i + 1), &window, [&window, pages, dir, i, shots] {
                    // As the left menu's buttons would: each page fills itself when it opens.
                    if (shots[i].first == "page_settings") {
                        window.btn_settings_clicked();
                    } else if (shots[i].first == "page_api_keys") {
                        window.btn_api_keys_clicked();
                    } else if (pages != nullptr) {
                        if (auto* page = pages->findChild<QWidget*>(shots[i].first)) {
                            pages->setCurrentWidget(page);
                        }
                    }
                    QApplication::processEvents();
                    save(window, QDir(dir).filePath(shots[i].second + ".png"));
                });
        }
        QTimer::singleShot(500 * static_cast<int>(shots.size() + 1), &window,
                           [&window] { window.close(); });
    });
}
