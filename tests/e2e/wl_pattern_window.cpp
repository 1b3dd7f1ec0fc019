// A native Wayland window of known pixels for the Wayland end-to-end tests and benchmark
// (Qt's wayland platform): blocks of fixed colours; with "noise" pixels of a fixed
// pseudo-random sequence (a busy screen that compresses badly); with "image PATH" a picture
// file, drawn at its own size from the top-left corner.
//   wl_pattern_window APP_ID [noise | image PATH]
// Prints "painted" on stdout once it has drawn its picture.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

class Pattern : public QRasterWindow {
 public:
  Pattern(bool noise, QImage picture) : noise_(noise), picture_(std::move(picture)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QImage image(size(), QImage::Format_RGB32);
    uint32_t seed = 2463534242u;
    for (int y = 0; y < image.height(); ++y) {
      auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        if (noise_) {
          seed ^= seed << 13;
          seed ^= seed >> 17;
          seed ^= seed << 5;
          row[x] = 0xff000000u | (seed & 0xffffffu);
        } else {
          const uint32_t block = uint32_t(x / 16 + (y / 16) * 7);
          row[x] = 0xff000000u | ((block * 0x3b) & 0xff) << 16 | ((block * 0x6d) & 0xff) << 8 |
                   ((block * 0xa7) & 0xff);
        }
      }
    }
    QPainter painter(this);
    painter.drawImage(0, 0, image);
    if (!picture_.isNull()) painter.drawImage(0, 0, picture_);
    if (!told_) {
      told_ = true;
      std::puts("painted");
      std::fflush(stdout);
    }
  }

 private:
  bool noise_;
  QImage picture_;
  bool told_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) return 2;
  QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(argv[1]));
  const bool noise = argc > 2 && std::strcmp(argv[2], "noise") == 0;
  QImage picture;
  if (argc > 3 && std::strcmp(argv[2], "image") == 0 &&
      !picture.load(QString::fromLocal8Bit(argv[3]))) {
    std::fprintf(stderr, "cannot read %s\n", argv[3]);
    return 1;
  }
  Pattern window(noise, std::move(picture));
  window.setTitle(QString::fromLocal8Bit(argv[1]));
  window.resize(320, 240);
  window.show();
  return app.exec();
}
