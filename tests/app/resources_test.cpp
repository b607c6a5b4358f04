// The program's images: those compiled into the resource system under the paths the forms and the
// window code use, and those read from disk beside the program.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <string>
#include <vector>

#include "app/main_window/resources.h"

namespace {

// Renders the SVG at `scale` times its own size on a transparent image.
QImage render_svg(QSvgRenderer& svg, QSizeF size) {
    QImage image(size.toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter, QRectF(QPointF(0, 0), size));
    painter.end();
    return image;
}

struct Coverage {
    int opaque = 0;       // alpha above 200
    int transparent = 0;  // alpha 0
    int total = 0;
};

Coverage coverage(const QImage& image) {
    Coverage c;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            c.opaque += alpha > 200 ? 1 : 0;
            c.transparent += alpha == 0 ? 1 : 0;
            ++c.total;
        }
    }
    return c;
}

std::string assets(const char* relative) {
    return std::string(TARVEL_ASSETS_DIR) + "/" + relative;
}

class Resources : public ::testing::Test {
  protected:
    void SetUp() override {
        // Registered once however often it is called.
        tarvel::init_resources();
        tarvel::init_resources();
    }
};

TEST_F(Resources, EverySvgPathLoadsAtItsSize) {
    struct Svg {
        const char* path;
        QSizeF size;
    };
    const std::vector<Svg> table = {
        {":/icons_svg/images/icons_svg/icon_close.svg", {10, 10}},
        {":/icons_svg/images/icons_svg/icon_minimize.svg", {10, 1}},
        {":/icons_svg/images/icons_svg/icon_maximize.svg", {10, 10}},
        {":/icons_svg/images/icons_svg/icon_restore.svg", {10, 10}},
        {":/icons_svg/images/icons_svg/outline-information.svg", {20, 20}},
        {":/icons_svg/images/icons_svg/icon_up.svg", {20, 20}},
        {":/icons_svg/images/icons_svg/icon_down.svg", {20, 20}},
        {":/icons_svg/images/icons_svg/icon_save.svg", {20, 20}},
        {":/icons_svg/images/icons_svg/icon_save_dark.svg", {20, 20}},
        {":/icons_svg/images/icons_svg/icon_start.svg", {20, 20}},
        {":/icons_svg/images/icons_svg/icon_start_dark.svg", {20, 20}},
        {":/icons_svg/images/icons_svg/icon_stop.svg", {20, 20}},
        {":/icons_svg/images/icons_svg/icon_stop_dark.svg", {20, 20}},
        {":/icons_svg/images/icons_svg/reload.svg", {20, 20}},
        {":/icons_svg/images/icons_svg/icon_more_options.svg", {15, 3.865}},
    };
    for (const auto& [path, size] : table) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(QFile::exists(path));
        QSvgRenderer svg{QString::fromLatin1(path)};
        ASSERT_TRUE(svg.isValid());
        // Qt drops the fraction of a size in pixels: 15 x 3.865 is 15 x 3 to it.
        EXPECT_EQ(svg.defaultSize(), QSize(int(size.width()), int(size.height())));
        EXPECT_DOUBLE_EQ(svg.viewBoxF().width(), size.width());
        EXPECT_DOUBLE_EQ(svg.viewBoxF().height(), size.height());
        // Drawn four times larger so that the 1-pixel line of minimize counts as well.
        const Coverage c = coverage(render_svg(svg, size * 4));
        EXPECT_GT(c.opaque, 0) << "something is drawn";
    }
}

TEST_F(Resources, RasterPathsLoadAtTheirSizes) {
    const QImage logo(":/images/images/images/logo.png");
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(logo.size(), QSize(40, 40));
    EXPECT_TRUE(logo.hasAlphaChannel()) << "the logo's rounded corners show the menu behind";

    const QImage login(":/images/images/images/logo-login.png");
    ASSERT_FALSE(login.isNull());
    EXPECT_EQ(login.size(), QSize(167, 70));
    EXPECT_GT(coverage(login).opaque, 0);

    const QImage header(":/images/images/images/background-header-fill.jpg");
    ASSERT_FALSE(header.isNull());
    EXPECT_GE(header.width(), 1020) << "covers the window's width before it repeats";
    // A subtle fill: it fades into the window's background #111827 at its bottom.
    const QColor bottom(header.pixel(header.width() / 2, header.height() - 1));
    EXPECT_LE(std::abs(bottom.red() - 0x11), 3);
    EXPECT_LE(std::abs(bottom.green() - 0x18), 3);
    EXPECT_LE(std::abs(bottom.blue() - 0x27), 3);
    // Both side edges alike, so that the copies laid side by side meet without a seam.
    for (int y = 0; y < header.height(); y += 10) {
        const QColor left(header.pixel(0, y));
        const QColor right(header.pixel(header.width() - 1, y));
        EXPECT_LE(std::abs(left.red() - right.red()) + std::abs(left.green() - right.green()) +
                      std::abs(left.blue() - right.blue()),
                  6)
            << "row " << y;
    }
}

TEST_F(Resources, ApplicationAndWindowIconsOnDisk) {
    ASSERT_TRUE(QImageReader::supportedImageFormats().contains("ico"));
    const QIcon icon(QString::fromStdString(assets("icon.ico")));
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
    EXPECT_GT(coverage(icon.pixmap(32, 32).toImage()).opaque, 0);

    const QImage window_icon(QString::fromStdString(assets("images/images/icon.jpg")));
    ASSERT_FALSE(window_icon.isNull());
    EXPECT_EQ(window_icon.width(), window_icon.height());
    EXPECT_GE(window_icon.width(), 64);
}

// The left-menu buttons tint the icon by its alpha and draw it at its own size in 40 x 40: each
// must have an opaque shape on a transparent ground and fit the button.
TEST_F(Resources, LeftMenuIconsAreShapesOnTransparent) {
    for (const char* file : {"images/icons_svg/icon_plus.svg", "images/icons_svg/api.svg",
                             "images/icons_svg/icon_settings.svg"}) {
        SCOPED_TRACE(file);
        const QString path = QString::fromStdString(assets(file));
        QSvgRenderer svg{path};
        ASSERT_TRUE(svg.isValid());
        EXPECT_EQ(svg.defaultSize(), QSize(20, 20));

        // What the button does: load at the own size, keep the alpha, take one colour.
        QPixmap pixmap(path);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(20, 20));
        QPainter tint(&pixmap);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), QColor("#E6E6E6"));
        tint.end();
        const QImage image = pixmap.toImage();
        const Coverage c = coverage(image);
        EXPECT_GT(c.opaque, 20) << "a visible shape";
        EXPECT_GT(c.transparent, c.total / 3) << "on a transparent ground";
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) == 255) {
                    ASSERT_EQ(QColor(image.pixel(x, y)).name(), "#e6e6e6");
                }
            }
        }
    }
}

// The exchange logos are scalable word marks drawn at 80 x 20 (bot list) and 100 x 20 (keys
// panel), in the exchange's colour.
TEST_F(Resources, ExchangeLogosOnDisk) {
    const struct {
        const char* file;
        const char* colour;
    } cases[] = {{"images/exchanges/binance.svg", "#f0b90b"},
                 {"images/exchanges/okx.svg", "#ffffff"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QSvgRenderer svg{QString::fromStdString(assets(c.file))};
        ASSERT_TRUE(svg.isValid());
        EXPECT_DOUBLE_EQ(svg.viewBoxF().width() / svg.viewBoxF().height(), 5.0);
        for (const QSizeF size : {QSizeF(80, 20), QSizeF(100, 20)}) {
            const QImage image = render_svg(svg, size);
            EXPECT_GT(coverage(image).opaque, 50) << size.width() << " wide";
            int in_colour = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    in_colour += qAlpha(p) == 255 && QColor(p).name() == c.colour ? 1 : 0;
                }
            }
            EXPECT_GT(in_colour, 50) << "drawn in " << c.colour;
        }
    }
}

}  // namespace
