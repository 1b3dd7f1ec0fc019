// config: the configuration dialog of Framekeep. One instance per user; takes no arguments.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "ConfigLogic.h"
#include "MainForm.h"
#include "NamedLock.h"
#include "Process.h"
#include "QtConfigDesktop.h"
#include "TrayGlyph.h"

int main(int argc, char** argv) {
  // Relative paths of the profile (the target directory "./") mean FKeep's folder, which
  // is this program's too.
  std::error_code ec;
  if (const std::string dir = ExecutableDir(); !dir.empty()) std::filesystem::current_path(dir, ec);

  // Another instance is running: end at once, silently.
  std::string problem;
  NamedLock lock(fkconfig::ConfigLockPath(&problem));
  switch (lock.TryAcquire()) {
    case NamedLock::Result::Acquired:
      break;
    case NamedLock::Result::HeldElsewhere:
      return 0;
    case NamedLock::Result::Failed:
      std::fprintf(stderr, "config: cannot take the single-instance lock: %s\n",
                   (problem.empty() ? lock.Problem() : problem).c_str());
      return 1;
  }

  QApplication app(argc, argv);
  // Boxes shown before the window (a missing profile) must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(fkui::TrayGlyph(true))));
  fkconfig::QtConfigDesktop desktop;
  fkconfig::TForm1 form(desktop);
  form.show();
  QApplication::setQuitOnLastWindowClosed(true);
  return app.exec();
}
