#include "TrayIcon.h"

#include <QApplication>

namespace fkeep {

TTrayIcon::TTrayIcon(QObject* parent) : QObject(parent) {}

TTrayIcon::~TTrayIcon() {
  Delete();
}

void TTrayIcon::Add(const QIcon& icon, const QString& tip) {
  FIcon = icon;
  FTip = tip;
  FVisible = true;
  if (!FTray) {
    FTray = std::make_unique<QSystemTrayIcon>();
    // No setContextMenu: the menu opens only when the form opens it.
    connect(FTray.get(), &QSystemTrayIcon::activated, this, &TTrayIcon::Activated);
  }
  FTray->setIcon(icon);
  FTray->setToolTip(tip);
  FTray->show();
}

void TTrayIcon::Modify(const QIcon& icon, const QString& tip) {
  FIcon = icon;
  FTip = tip;
  if (!FTray) return;
  FTray->setIcon(icon);
  FTray->setToolTip(tip);
}

void TTrayIcon::Delete() {
  FVisible = false;
  if (!FTray) return;
  FTray->hide();
  FTray.reset();
}

void TTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::DoubleClick:
      FLastTrigger.invalidate();
      emit DoubleClicked();
      break;
    case QSystemTrayIcon::Context:
      emit ContextMenuRequested();
      break;
    case QSystemTrayIcon::Trigger:
      // Hosts that report only single activations: two within the double-click interval
      // make a double click. Hosts that report DoubleClick send one Trigger before it,
      // which the DoubleClick above then forgets.
      if (FLastTrigger.isValid() && FLastTrigger.elapsed() <= QApplication::doubleClickInterval()) {
        FLastTrigger.invalidate();
        emit DoubleClicked();
      } else {
        FLastTrigger.start();
      }
      break;
    default:
      break;
  }
}

}  // namespace fkeep
