// TForm1 as the resident program: tray icon and menu, hotkeys started and stopped,
// single instance, reload on configuration changes, the configuration program and help.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QMenu>
#include <QMetaObject>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "CaptureLogic.h"
#include "HelpFile.h"
#include "Process.h"
#include "Registry.h"
#include "Unit1Shell.h"

namespace fkeep {

namespace {

// FK_TRACE=1 marks start-up milestones on stderr (for benchmarks and e2e tests).
void Trace(const std::string& what) {
  // The variable is read once, at the first trace, so changing it later has no effect. Unset,
  // empty and "0" mean off; other values, even "00", mean on.
  static const bool on = [] {
    const char* v = std::getenv("FK_TRACE");
    return v && *v && std::string(v) != "0";
  }();
  if (on) std::fprintf(stderr, "FKeep: %s\n", what.c_str());
}

QString Text(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

QStringList QtNameFilters(const std::string& filter) {
  QStringList result;
  for (const TFileFilter& entry : ParseFileFilter(filter)) result << Text(NameWithPatterns(entry));
  return result;
}

// Runs a step during which configuration notices wait instead of reloading the profile under it.
// The outermost call sets InShellStep and handles the waiting notice at its end; a step started
// inside another just runs and leaves that to the outer one.
template <typename Step>
void TForm1::RunShellStep(Step step) {
  TResident& r = *FResident;
  if (r.InShellStep) {
    step();
    return;
  }
  r.InShellStep = true;
  step();
  // ConfigPending is a flag, not a count: three notices during one dialog cause one reload. It is
  // cleared before the reload, so a notice that arrives while reloading sets it again and gets
  // another pass. Closing the form ends the loop.
  while (r.ConfigPending && !r.Closed) {
    r.ConfigPending = false;
    ConfigurationChanged();
  }
  r.InShellStep = false;
}

// Builds everything the shell owns and shows the red icon, but loads no profile and takes no lock;
// that waits for WMPostCreate. The other shell methods dereference FResident, so this must run
// before them.
void TForm1::FormCreate(std::vector<std::string> parameters) {
  FResident = std::make_shared<TResident>();
  TResident& r = *FResident;
  r.Parameters = std::move(parameters);
  r.ShellHooks.Form = this;
  FServices.Shell = &r.ShellHooks;

  r.RunConflictDialog = [](TErrorDialog& dialog) { return dialog.exec(); };
  r.RunOpenDialog = [this](std::string& fileName) {
    TResident& res = *FResident;
    // The dialog is built at first use and kept. The starting folder is therefore set only once,
    // and later openings continue from where the user left it.
    if (!res.OpenDialog) {
      res.OpenDialog = std::make_unique<QFileDialog>();
      res.OpenDialog->setOption(QFileDialog::DontUseNativeDialog);
      res.OpenDialog->setOption(QFileDialog::HideNameFilterDetails);
      res.OpenDialog->setWindowTitle("Open");
      res.OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
      res.OpenDialog->setFileMode(QFileDialog::ExistingFile);
      res.OpenDialog->setNameFilters(QtNameFilters(OpenDialogFilter));
      res.OpenDialog->setDirectory(QDir::currentPath());
    }
    if (res.OpenDialog->exec() != QDialog::Accepted) return false;
    QStringList files = res.OpenDialog->selectedFiles();
    if (files.isEmpty()) return false;
    fileName = files.front().toStdString();
    return true;
  };
  r.StartProgram = [](const std::string& path) { return ShellStart(path); };
  r.OpenHelp = [] { ShowHelpTopic(HelpFileName, HelpTopic); };
  r.PopupMenu = [](QMenu& menu) { menu.popup(QCursor::pos()); };
  r.TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  r.Quit = [](int code) { QCoreApplication::exit(code); };

  RestoreCurrentDirectory();

  r.RedIcon = QIcon(QPixmap::fromImage(TrayGlyph(false)));
  r.GreenIcon = QIcon(QPixmap::fromImage(TrayGlyph(true)));
  r.Tray = std::make_unique<TTrayIcon>();
  connect(r.Tray.get(), &TTrayIcon::DoubleClicked, this, [this] { RunConfiguration(); });
  // PopupMenu is looked up at each request, so a replacement set after FormCreate takes effect.
  connect(r.Tray.get(), &TTrayIcon::ContextMenuRequested, this,
          [this] { FResident->PopupMenu(*FResident->IconMenu); });

  r.IconMenu = std::make_unique<QMenu>();
  r.IconMenu->setObjectName("IconMenu");
  QMenu& m = *r.IconMenu;
  // Adds one item and ties it to a click method of the form. The lambda also drops the checked
  // flag that QAction::triggered carries, which the click methods don't take.
  auto item = [this](QMenu& menu, const char* name, const char* caption, void (TForm1::*click)()) {
    QAction* a = menu.addAction(QString::fromLatin1(caption));
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [this, click] { (this->*click)(); });
    return a;
  };
  r.iconMenuHelp = item(m, "iconMenuHelp", "Help", &TForm1::iconMenuHelpClick);
  m.addSeparator();
  r.iconMnuWizard = item(m, "iconMnuWizard", "&Wizard", &TForm1::iconMnuWizardClick);
  m.addSeparator();
  r.iconMnuProperties =
      item(m, "iconMnuProperties", "Configure...", &TForm1::iconMnuPropertiesClick);
  r.QuickProfile1 = m.addMenu("Quick Profile");
  r.QuickProfile1->setObjectName("QuickProfile1");
  r.LoadFromFile1 =
      item(*r.QuickProfile1, "LoadFromFile1", "Load From File...", &TForm1::LoadFromFile1Click);
  r.RevertToCurrent1 = item(*r.QuickProfile1, "RevertToCurrent1", "Revert To Default",
                            &TForm1::RevertToCurrent1Click);
  // Stays without items until a profile is loaded and BuildCaptureMenu fills it.
  r.Capture1 = m.addMenu("Capture...");
  r.Capture1->setObjectName("Capture1");
  r.iconMnuStart = item(m, "iconMnuStart", "Start", &TForm1::iconMnuStartClick);
  m.addSeparator();
  r.iconMnuExit = item(m, "iconMnuExit", "Exit", &TForm1::iconMnuExitClick);

  r.ErrorDialog = std::make_unique<TErrorDialog>();

  TrayAddStopped();
  // The rest of start-up runs from the event loop, once every form exists.
  QMetaObject::invokeMethod(
      this, [this] { WMPostCreate(); }, Qt::QueuedConnection);
}

// Closed is set before Quit because calls already queued can still run: WMPostCreate,
// WMConfigChanged and the tray check all return early once they see it.
void TForm1::CloseForm(int exitCode) {
  TResident& r = *FResident;
  r.Closed = true;
  r.ExitCode = exitCode;
  r.Quit(exitCode);
}

void TForm1::WMPostCreate() {
  TResident& r = *FResident;
  if (r.PostCreated || r.Closed) return;
  r.PostCreated = true;

  // The lock comes before the watcher and the profile, so a second instance leaves with exit code
  // 1 before it touches either.
  r.InstanceMutex = std::make_unique<NamedLock>(InstanceLockPath());
  switch (r.InstanceMutex->TryAcquire()) {
    case NamedLock::Result::Acquired:
      break;
    case NamedLock::Result::HeldElsewhere:
      ShowError(MsgAlreadyRunning);
      CloseForm(1);
      return;
    case NamedLock::Result::Failed:
      ShowError(MsgFailedMutex);
      CloseForm(1);
      return;
  }
  try {
    // Watching starts before the profile is loaded, so a change made during the load is queued and
    // causes a reload afterwards.
    StartConfigWatcher();
  } catch (const std::exception&) {
    ShowError(MsgFailedIndicator);
    CloseForm(1);
    return;
  }
  StoreHome();
  LoadRegistryProfile();
  Trace("ready");
  // Only the first parameter counts; "/start" in a later place is ignored.
  if (!r.Parameters.empty() && r.Parameters.front() == "/start") {
    // Starting may show a modal dialog whose event loop delivers configuration notices; as a shell
    // step it makes them wait.
    RunShellStep([this] { StartHotkeys(); });
  }
  CheckTrayAvailable(20);
}

void TForm1::StoreHome() {
  // The start-up entry is formed from Home, so it must name where this program lies.
  try {
    TRegistry reg;
    if (!reg.OpenKey(ActionKeys->KeyPath, true)) return;
    std::string home;
    // A Home stored as an integer is not read, so it counts as missing and is replaced below. A
    // non-empty string is kept.
    if (reg.ValueExists("Home") && reg.GetDataType("Home") != TRegDataType::rdInteger)
      home = reg.ReadString("Home");
    if (home.empty() && !ProgramDir().empty()) {
      reg.WriteString("Home", ProgramDir());
      ActionKeys->Home = ProgramDir();
    }
    reg.CloseKey();
  } catch (const std::exception&) {
    // An unwritable store costs only the start-up entry's default; start anyway.
  }
}

// Checks now and then every 250 ms while attempts remain. Called with 20, it looks 21 times over
// about 5 seconds before showing the message, which appears at most once.
void TForm1::CheckTrayAvailable(int attemptsLeft) {
  TResident& r = *FResident;
  if (r.Closed || r.TrayMessageShown || r.TrayAvailable()) return;
  if (attemptsLeft <= 0) {
    r.TrayMessageShown = true;
    ShowError(MsgNoTray);
    return;
  }
  // Tray hosts often start together with us at log-in; give them a moment.
  QTimer::singleShot(250, this, [this, attemptsLeft] { CheckTrayAvailable(attemptsLeft - 1); });
}

// Does nothing if FormCreate never ran. The watcher goes first, so that no reload is requested
// while hotkeys and icon are being taken down.
void TForm1::FormDestroy() {
  if (!FResident) return;
  TResident& r = *FResident;
  StopConfigWatcher();
  // Hotkeys go before the lock, so a successor that gets the lock can take them.
  if (ActionKeys->Started) ActionKeys->DisableHotKeys();
  TrayIconDelete();
  r.InstanceMutex.reset();
  if (FServices.Shell == &r.ShellHooks) FServices.Shell = nullptr;
}

void TForm1::AppMessage(int hotkeyId) {
  // A press during an action (a save dialog, the overlay) is dropped, not queued.
  if (FBusy) return;
  // The id is an index into the profile as now loaded. A press sent before a reload may exceed a
  // shorter profile, hence the range check.
  if (hotkeyId < 0 || hotkeyId >= ActionKeys->Count()) return;
  ExecuteAction(ActionKeys->Items(hotkeyId));
}

void TForm1::iconMnuCaptureClick(int actionIndex) {
  if (FBusy) return;
  if (actionIndex < 0 || actionIndex >= ActionKeys->Count()) return;
  ExecuteAction(ActionKeys->Items(actionIndex));
}

// Runs on the main thread, yet can arrive in the middle of a shell step, since modal dialogs run
// an event loop of their own. Then it only leaves a note for RunShellStep.
void TForm1::WMConfigChanged() {
  TResident& r = *FResident;
  if (r.Closed) return;
  if (r.InShellStep) {
    r.ConfigPending = true;
    return;
  }
  RunShellStep([this] { ConfigurationChanged(); });
}

void TForm1::iconMenuHelpClick() {
  ShowHelp();
}

void TForm1::iconMnuWizardClick() {
  // The capture wizard is not part of this program yet; the item stays so the menu keeps
  // its shape, and does nothing.
}

void TForm1::iconMnuPropertiesClick() {
  RunConfiguration();
}

void TForm1::iconMnuStartClick() {
  RunShellStep([this] {
    if (ActionKeys->Started)
      StopHotkeys();
    else
      StartHotkeys();
  });
}

void TForm1::iconMnuExitClick() {
  StopHotkeys();
  CloseForm(0);
}

void TForm1::LoadFromFile1Click() {
  RunShellStep([this] {
    BringSelfToFront();
    std::string fileName;
    bool ok = false;
    try {
      ok = FResident->RunOpenDialog(fileName);
    } catch (const std::exception&) {
      // A dialog that fails counts as cancelled, so the directory and the foreground window are
      // still restored below.
      ok = false;
    }
    RestoreCurrentDirectory();
    if (ok) {
      // From here on every reload, including a later Start, reads this file until
      // RevertToCurrent1Click clears the name.
      QuickProfileFile = fileName;
      ConfigurationChanged();
    }
    RestoreForeground();
  });
}

void TForm1::RevertToCurrent1Click() {
  RunShellStep([this] {
    QuickProfileFile.clear();
    ConfigurationChanged();
  });
}

// Reloads the profile before registering, so a start uses the settings as stored now. An exception
// from either step ends in the stopped state with its text shown, and the result is false.
bool TForm1::StartHotkeys() {
  ActionKeys->OnConflict = [this](TActionKey& action) { ReportHotkeyConflict(action); };
  try {
    ReloadProfile();
    return ActivateHotkeys();
  } catch (const std::exception& e) {
    StopHotkeys();
    ShowError(e.what());
    return false;
  }
}

bool TForm1::ActivateHotkeys() {
  TResident& r = *FResident;
  if (!ActionKeys->HasActions()) {
    StopHotkeys();
    ShowError(MsgNoActions);
    return false;
  }
  // ReportHotkeyConflict adds to this list while hotkeys are being enabled; without clearing,
  // conflicts of an earlier start would show again.
  r.ErrorDialog->ClearErrors();
  if (!ActionKeys->EnableHotKeys()) {
    const int result = r.RunConflictDialog(*r.ErrorDialog);
    // Retry opens the configuration program and then, like Ignore, carries on to the started
    // state. Any other result, such as closing the dialog, stops everything.
    if (result == mrRetry) {
      RunConfiguration();
    } else if (result != mrIgnore) {
      StopHotkeys();
      return false;
    }
  }
  r.iconMnuStart->setText("Stop");
  TraySetStarted();
  Trace("started");
  return true;
}

// Also called when nothing is started: the menu text and icon are then simply set to their stopped
// form again.
void TForm1::StopHotkeys() {
  if (ActionKeys->Started) ActionKeys->DisableHotKeys();
  FResident->iconMnuStart->setText("Start");
  TraySetStopped();
  Trace("stopped");
}

void TForm1::ReportHotkeyConflict(const TActionKey& action) {
  std::string line = action.Name + " (" + HotkeyText(action.Modifiers, action.VirtualKey) + ")";
  Trace("conflict: " + line);
  FResident->ErrorDialog->AddError(Text(line));
}

// Fills the Capture menu from the profile, reusing existing items. Each item's tag is the action's
// index in the profile, not its menu position: if action 0 is skipped and 1 and 2 are kept, the
// first two items carry tags 1 and 2.
void TForm1::BuildCaptureMenu() {
  QMenu& menu = *FResident->Capture1;
  QList<QAction*> items = menu.actions();
  int used = 0;
  for (int index = 0; index < ActionKeys->Count(); ++index) {
    const TActionKey& action = *ActionKeys->Items(index);
    // The window grabs would capture the menu's own owner, not what the user meant.
    if (action.SaveTo == stNone) continue;
    if (action.GrabMethod == gmTopWindow || action.GrabMethod == gmTopWindowClient) continue;
    QAction* item;
    if (used == items.size()) {
      item = menu.addAction(QString());
      // The handler reads the item's tag when it fires, so a reused item runs its new action.
      connect(item, &QAction::triggered, this, [this, item] {
        if (item->data().isValid()) iconMnuCaptureClick(item->data().toInt());
      });
      items.append(item);
    } else {
      item = items[used];
    }
    item->setText(Text(action.Name));
    item->setData(index);
    // A reused item may be the disabled "Empty" placeholder of an earlier, empty profile.
    item->setEnabled(true);
    ++used;
  }
  // Removes leftovers from the last one back: with five old items and two used, 4, 3 and 2 go. An
  // action taken off a menu is not freed by that, hence the delete.
  for (int i = static_cast<int>(items.size()) - 1; i >= used; --i) {
    menu.removeAction(items[i]);
    delete items[i];
  }
  if (used == 0) {
    QAction* empty = menu.addAction("Empty");
    empty->setEnabled(false);
    // The placeholder has no tag, so its handler does nothing. It is connected all the same
    // because a later rebuild may turn it into a real item, and reused items are not connected
    // again.
    connect(empty, &QAction::triggered, this, [this, empty] {
      if (empty->data().isValid()) iconMnuCaptureClick(empty->data().toInt());
    });
  }
}

void TForm1::ReloadProfile() {
  if (!QuickProfileFile.empty())
    LoadFileProfile(QuickProfileFile);
  else
    LoadRegistryProfile();
}

void TForm1::LoadRegistryProfile() {
  ActionKeys->LoadFromRegistry();
  BuildCaptureMenu();
  Trace("loaded " + std::to_string(ActionKeys->Count()) + " actions from the registry");
}

void TForm1::LoadFileProfile(const std::string& fileName) {
  ActionKeys->LoadFromFile(fileName);
  BuildCaptureMenu();
  Trace("loaded " + std::to_string(ActionKeys->Count()) + " actions from " + fileName);
}

// Hotkeys are stopped before the reload in both cases, so those of the old profile are released
// before its actions are replaced. StartHotkeys reloads by itself; a stopped program reloads but
// stays stopped.
void TForm1::ConfigurationChanged() {
  if (ActionKeys->Started) {
    StopHotkeys();
    StartHotkeys();
  } else {
    StopHotkeys();
    ReloadProfile();
  }
}

void TForm1::RunConfiguration() {
  // Beside this program, by its absolute path; whether it starts is not reported.
  std::string dir = ProgramDir().empty() ? std::string(".") : ProgramDir();
  FResident->StartProgram(dir + "/config");
}

void TForm1::ShowHelp() {
  FResident->OpenHelp();
}

void TForm1::StartConfigWatcher() {
  std::string path = ConfigChangedSocketPath();
  auto event = std::make_unique<NamedEvent>(path);
  // The watcher thread only posts; the reload runs here, on the main thread.
  bool ok = !path.empty() && event->Listen() && event->StartWatcher([this] {
    QMetaObject::invokeMethod(
        this, [this] { WMConfigChanged(); }, Qt::QueuedConnection);
  });
  if (!ok) throw std::runtime_error(MsgFailedIndicator);
  FResident->ConfigEvent = std::move(event);
}

void TForm1::StopConfigWatcher() {
  FResident->ConfigEvent.reset();
}

void TForm1::TrayIconAdd(bool green, const std::string& tip) {
  TResident& r = *FResident;
  r.Tray->Add(green ? r.GreenIcon : r.RedIcon, Text(tip));
}

// Needs the icon added before: after TrayIconDelete, the tray object only remembers the new
// picture and tip and shows nothing.
void TForm1::TrayIconModify(bool green, const std::string& tip) {
  TResident& r = *FResident;
  r.Tray->Modify(green ? r.GreenIcon : r.RedIcon, Text(tip));
}

void TForm1::TrayIconDelete() {
  FResident->Tray->Delete();
}

void TForm1::TrayAddStopped() {
  TrayIconAdd(false, TipStopped);
}
void TForm1::TraySetStarted() {
  TrayIconModify(true, TipStarted);
}
void TForm1::TraySetStopped() {
  TrayIconModify(false, TipStopped);
}

}  // namespace fkeep
