// The notification-area icon: one camera drawing in red (hotkeys stopped) or green
// (started), with the tip texts of the two states. It never opens a menu by itself; it
// reports a double click and a request for the context menu, and the form decides.
#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

namespace fkeep {

class TTrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TTrayIcon(QObject* parent = nullptr);
  ~TTrayIcon() override;

  // Shows the icon with its tip; Modify changes both; Delete removes the icon.
  void Add(const QIcon& icon, const QString& tip);
  void Modify(const QIcon& icon, const QString& tip);
  void Delete();

  bool Visible() const { return FVisible; }
  QString Tip() const { return FTip; }
  QIcon Icon() const { return FIcon; }

  // What the tray host reports. Public so tests can play the host.
  void Activated(QSystemTrayIcon::ActivationReason reason);

 signals:
  void DoubleClicked();
  void ContextMenuRequested();

 private:
  std::unique_ptr<QSystemTrayIcon> FTray;
  QIcon FIcon;
  QString FTip;
  bool FVisible = false;
  QElapsedTimer FLastTrigger;
};

}  // namespace fkeep
