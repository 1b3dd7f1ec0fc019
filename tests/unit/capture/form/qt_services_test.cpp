// The Qt services on Qt's offscreen platform: the error box, the save dialog and the
// profile dialog as the user meets them. A timer drives each modal dialog from inside its own event
// loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaptureLogic.h"
#include "PNG.h"
#include "QtDialogs.h"
#include "QtServices.h"

using namespace fkeep;
namespace fs = std::filesystem;

namespace {

class QtServices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    GuiApplication::Ensure();
  }
  static void TearDownTestSuite() { GuiApplication::Shutdown(); }
  // Runs `inspect` on the first visible top-level widget of type T once it shows.
  template <class T>
  static void WhenShown(std::function<void(T*)> inspect) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) {
          timer->stop();
          timer->deleteLater();
          inspect(t);
          return;
        }
      }
    });
    timer->start();
  }
};

TEST_F(QtServices, ErrorBoxHasTheCaptionTheTextAndOnlyOk) {
  bool seen = false;
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    seen = true;
    EXPECT_EQ(box->windowTitle(), "Framekeep - Error");
    EXPECT_EQ(box->text(), MsgFailedSaveImage);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_TRUE(box->isModal());
    box->button(QMessageBox::Ok)->click();
  });
  QtMessageBoxes().ShowError(MsgFailedSaveImage);
  EXPECT_TRUE(seen);
}

// A short text makes a narrow box; the window manager would cut the caption to "Fra...ror".
TEST_F(QtServices, ErrorBoxIsWideEnoughForItsCaption) {
  for (const char* text : {"No actions defined.", "x", MsgFailedSaveImage}) {
    SCOPED_TRACE(text);
    WhenShown<QMessageBox>([&](QMessageBox* box) {
      QFont bold = box->font();
      bold.setBold(true);
      const int caption = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
      EXPECT_GE(box->width(), caption + 4 * QFontMetrics(bold).height());
      EXPECT_GE(box->width(), fkui::CaptionFitWidth(*box, box->windowTitle()));
      box->button(QMessageBox::Ok)->click();
    });
    QtMessageBoxes().ShowError(text);
  }
}

TEST_F(QtServices, SaveDialogKeepsItsStateAndAddsTheDefaultExtension) {
  fs::path dir = fs::temp_directory_path() / ("fk-qtdialog-" + std::to_string(getpid()));
  fs::create_directories(dir);
  QtSaveDialog dialog;
  dialog.InitialDir = dir.string();
  dialog.DefaultExt = "jpg";
  dialog.FilterIndex = 2;
  WhenShown<QFileDialog>([&](QFileDialog* d) {
    EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_FALSE(d->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d->nameFilters(), (QStringList{"Bitmap (*.bmp)", "JPEG (*.jpg)", "PCX (*.pcx)",
                                             "TGA (*.tga)", "TIFF (*.tif)", "PNG (*.png)"}));
    EXPECT_EQ(d->selectedNameFilter(), "JPEG (*.jpg)");
    EXPECT_EQ(fs::path(d->directory().absolutePath().toStdString()), dir);
    d->selectNameFilter("TGA (*.tga)");
    emit d->filterSelected("TGA (*.tga)");
    d->findChild<QLineEdit*>("fileNameEdit")->setText("picture");
    static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, as the Save button does
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName, (dir / "picture.tga").string());
  EXPECT_EQ(dialog.FilterIndex, 4);
  std::ofstream(dialog.FileName) << "image";  // saved: now listed, and selectable

  // The same object again: the folder and the type as left, the name empty (the last one
  // would have Enter ask to overwrite it); cancelled, it reports so and keeps the index.
  WhenShown<QFileDialog>([&](QFileDialog* d) {
    EXPECT_EQ(d->selectedNameFilter(), "TGA (*.tga)");
    EXPECT_EQ(fs::path(d->directory().absolutePath().toStdString()), dir);
    EXPECT_EQ(d->findChild<QLineEdit*>("fileNameEdit")->text(), "");
    d->reject();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.FilterIndex, 4);
  fs::remove_all(dir);
}

TEST_F(QtServices, ProfileDialogShowsTheFilterNamesAndListsEveryFile) {
  fs::path dir = fs::temp_directory_path() / ("fk-qtopen-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "profile.fkp") << "x";
  std::ofstream(dir / "nodot") << "x";
  const fs::path oldCwd = fs::current_path();
  fs::current_path(dir);  // the dialog starts in the current directory
  QtShellDesktop desktop;
  WhenShown<QFileDialog>([&](QFileDialog* d) {
    EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(d->testOption(QFileDialog::HideNameFilterDetails));
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
    // The trailing patterns are hidden, so the user sees each name as written; "*.*" takes
    // every file, also one without a dot.
    EXPECT_EQ(d->nameFilters(),
              (QStringList{"Framekeep Profile (*.fkp) (*.fkp)", "All Files (*.*) (*)"}));
    // What the list shows goes by the file model's patterns.
    auto* files = d->findChild<QFileSystemModel*>();
    EXPECT_NE(files, nullptr);
    if (files) {
      EXPECT_TRUE(QDir::match(files->nameFilters(), "profile.fkp"));
      EXPECT_FALSE(QDir::match(files->nameFilters(), "nodot"));
      d->selectNameFilter("All Files (*.*) (*)");
      EXPECT_TRUE(QDir::match(files->nameFilters(), "nodot"));
    }
    d->selectFile("nodot");
    static_cast<QDialog*>(d)->accept();
  });
  std::string chosen;
  ASSERT_TRUE(desktop.RunOpenDialog(chosen));
  EXPECT_EQ(chosen, (dir / "nodot").string());
  // Kept: the next run is the same dialog, still in that folder.
  QFileDialog* first = desktop.OpenDialog();
  fs::current_path(oldCwd);
  WhenShown<QFileDialog>([&](QFileDialog* d) {
    EXPECT_EQ(d, first);
    EXPECT_EQ(fs::path(d->directory().absolutePath().toStdString()), dir);
    d->reject();
  });
  EXPECT_FALSE(desktop.RunOpenDialog(chosen));
  fs::remove_all(dir);
}

TEST_F(QtServices, ClipboardImageHoldsTheBitmapsColours) {
  Bitmap b(3, 2, PixelFormats::pf24bit);
  b.SetPixel(0, 0, RGBColor{255, 0, 0});
  b.SetPixel(2, 1, RGBColor{1, 2, 3});
  QImage image = ToQImage(b);
  ASSERT_EQ(image.size(), QSize(3, 2));
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(2, 1), qRgb(1, 2, 3));
  EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 0));
  Bitmap device = Bitmap::Device(2, 1, 16);
  device.SetPixel(1, 0, RGBColor{255, 255, 255});
  EXPECT_EQ(ToQImage(device).pixel(1, 0), qRgb(255, 255, 255));
}

// The clipboard offers the image in Qt's formats, and image/png is our writer's file of it.
TEST_F(QtServices, ClipboardPngComesFromOurWriter) {
  Bitmap b(37, 21, PixelFormats::pf32bit);
  for (int32_t y = 0; y < 21; ++y)
    for (int32_t x = 0; x < 37; ++x)
      b.SetPixel(x, y, RGBColor{uint8_t(x * 7), uint8_t(y * 12), uint8_t(x * y)});
  std::unique_ptr<QMimeData> data(NewClipboardData(ToQImage(b)));
  EXPECT_TRUE(data->hasImage());
  MemorySink ours;
  WritePngStream(ours, b);
  const QByteArray png = data->data("image/png");
  EXPECT_EQ(png, QByteArray(reinterpret_cast<const char*>(ours.Bytes().data()),
                            qsizetype(ours.Bytes().size())));
  const QImage back = QImage::fromData(png, "PNG");
  ASSERT_EQ(back.size(), QSize(37, 21));
  EXPECT_EQ(back.pixel(36, 20), qRgb(252, 240, 208));
  EXPECT_EQ(qvariant_cast<QImage>(data->imageData()).pixel(5, 3), qRgb(35, 36, 15));
}

}  // namespace
