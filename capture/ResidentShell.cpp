#include "ResidentShell.h"

#include <QAction>
#include <QMenu>
#include <QMetaObject>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ActionTexts.h"
#include "CaptureLogic.h"
#include "HiveStore.h"
#include "Process.h"
#include "Registry.h"
#include "StarterProfile.h"
#include "TrayGlyph.h"

namespace fkeep {

namespace {

// FK_TRACE=1 marks start-up milestones on stderr (for benchmarks and e2e tests).
void Trace(const std::string& what) {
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

TResidentShell::TResidentShell(TActionKeys& profile, TCapturePipeline& pipeline,
                               IMessageBoxes* messages, IShellDesktop* desktop)
    : FProfile(profile), FPipeline(pipeline), FMessages(messages), FDesktop(desktop) {}

TResidentShell::~TResidentShell() = default;

void TResidentShell::ShowError(const std::string& text) {
  if (FMessages) FMessages->ShowError(text);
}

template <typename Step>
void TResidentShell::RunShellStep(Step step) {
  if (FInShellStep) {
    step();
    return;
  }
  FInShellStep = true;
  step();
  while (FConfigPending && !FClosed) {
    FConfigPending = false;
    ConfigurationChanged();
  }
  FInShellStep = false;
}

void TResidentShell::FormCreate(std::vector<std::string> parameters) {
  if (!FDesktop) throw std::logic_error("the resident shell needs its desktop steps");
  FParameters = std::move(parameters);
  FPipeline.RestoreCurrentDirectory();
  FDesktop->WatchUserInput();

  FRedIcon = QIcon(QPixmap::fromImage(fkui::TrayGlyph(false)));
  FGreenIcon = QIcon(QPixmap::fromImage(fkui::TrayGlyph(true)));
  FTray = std::make_unique<TTrayIcon>();
  connect(FTray.get(), &TTrayIcon::DoubleClicked, this, [this] { RunConfiguration(); });
  connect(FTray.get(), &TTrayIcon::ContextMenuRequested, this,
          [this] { FDesktop->PopupMenu(*FIconMenu); });

  FIconMenu = std::make_unique<QMenu>();
  FIconMenu->setObjectName("IconMenu");
  QMenu& m = *FIconMenu;
  auto item = [this](QMenu& menu, const char* name, const char* caption,
                     void (TResidentShell::*click)()) {
    QAction* a = menu.addAction(QString::fromLatin1(caption));
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [this, click] { (this->*click)(); });
    return a;
  };
  FIconMenuHelp = item(m, "iconMenuHelp", "Help", &TResidentShell::iconMenuHelpClick);
  m.addSeparator();
  FIconMnuWizard = item(m, "iconMnuWizard", "&Wizard", &TResidentShell::iconMnuWizardClick);
  m.addSeparator();
  FIconMnuProperties =
      item(m, "iconMnuProperties", "Configure...", &TResidentShell::iconMnuPropertiesClick);
  FQuickProfile1 = m.addMenu("Quick Profile");
  FQuickProfile1->setObjectName("QuickProfile1");
  FLoadFromFile1 = item(*FQuickProfile1, "LoadFromFile1", "Load From File...",
                        &TResidentShell::LoadFromFile1Click);
  FRevertToCurrent1 = item(*FQuickProfile1, "RevertToCurrent1", "Revert To Default",
                           &TResidentShell::RevertToCurrent1Click);
  FCapture1 = m.addMenu("Capture...");
  FCapture1->setObjectName("Capture1");
  FIconMnuStart = item(m, "iconMnuStart", "Start", &TResidentShell::iconMnuStartClick);
  m.addSeparator();
  FIconMnuExit = item(m, "iconMnuExit", "Exit", &TResidentShell::iconMnuExitClick);

  FErrorDialog = std::make_unique<TErrorDialog>();

  TrayAddStopped();
  // The rest of start-up runs from the event loop, once every form exists.
  QMetaObject::invokeMethod(
      this, [this] { WMPostCreate(); }, Qt::QueuedConnection);
}

void TResidentShell::CloseForm(int exitCode) {
  FClosed = true;
  FDesktop->Quit(exitCode);
}

void TResidentShell::WMPostCreate() {
  if (FPostCreated || FClosed) return;
  FPostCreated = true;

  std::string lockProblem;
  FInstanceMutex = std::make_unique<NamedLock>(InstanceLockPath(&lockProblem));
  switch (FInstanceMutex->TryAcquire()) {
    case NamedLock::Result::Acquired:
      break;
    case NamedLock::Result::HeldElsewhere:
      ShowError(MsgAlreadyRunning);
      CloseForm(1);
      return;
    case NamedLock::Result::Failed:
      // Why, under the message: a folder of someone else's is for the user to mend.
      if (lockProblem.empty()) lockProblem = FInstanceMutex->Problem();
      ShowError(std::string(MsgFailedMutex) + (lockProblem.empty() ? "" : "\n\n" + lockProblem));
      CloseForm(1);
      return;
  }
  try {
    StartConfigWatcher();
  } catch (const std::exception&) {
    ShowError(MsgFailedIndicator);
    CloseForm(1);
    return;
  }
  // Before anything writes the profile key (StoreHome does), so a fresh account is seen.
  if (FStarterProfile) WriteStarter();
  StoreHome();
  LoadRegistryProfile();
  Trace("ready");
  if (!FParameters.empty() && FParameters.front() == "/start") {
    RunShellStep([this] { StartHotkeys(); });
  }
  CheckTrayAvailable(20);
}

void TResidentShell::WriteStarter() {
  std::string folder;
  if (WriteStarterProfile(FProfile.KeyPath, &folder) != TStarterResult::Written) return;
  TActionKeys starter(FProfile.KeyPath);
  FillStarterProfile(starter, folder);
  const TActionKey& screen = *starter.Items(0);
  FStarterHint = fkui::HotkeyText(screen.Modifiers, screen.VirtualKey) + " captures the screen";
  Trace("wrote the starter profile, captures go to " + folder);
}

void TResidentShell::StoreHome() {
  // The start-up entry is formed from Home, so it must name where this program lies.
  const std::string& programDir = FPipeline.ProgramDir();
  try {
    std::string home;
    {
      TRegistry reg;
      if (!reg.OpenKey(FProfile.KeyPath, true)) return;
      if (reg.ValueExists("Home") && reg.GetDataType("Home") != TRegDataType::rdInteger)
        home = reg.ReadString("Home");
      if (home.empty() && !programDir.empty()) {
        reg.WriteString("Home", programDir);
        FProfile.Home = programDir;
      }
      reg.CloseKey();
    }
    // An installed program is Home whatever an earlier start (a build tree, another
    // prefix) left there, and a start-up entry formed from that is formed anew, so logon
    // starts the installed program.
    if (home.empty() || home == programDir || !IsInstalledProgramDir(programDir)) return;
    const bool updated = TRegistryTransaction::Run([&](TRegistryTransaction&) {
      TActionKeys startup(FProfile.KeyPath);
      TRegActionReader reader(FProfile.KeyPath);
      if (!reader.ReadStartup(startup)) return false;
      reader.Registry->CloseKey();
      startup.Home = programDir;
      TRegActionWriter writer(FProfile.KeyPath);
      writer.WriteStartup(startup);
      writer.Registry->CloseKey();
      return true;
    });
    if (updated) FProfile.Home = programDir;
  } catch (const std::exception&) {
    // An unwritable store costs only the start-up entry's default; start anyway.
  }
}

void TResidentShell::CheckTrayAvailable(int attemptsLeft) {
  if (FClosed || FTrayMessageShown || FDesktop->TrayAvailable()) return;
  if (attemptsLeft <= 0) {
    FTrayMessageShown = true;
    FNoTray = true;
    if (!FProfile.Started && FProfile.HasActions()) RunShellStep([this] { StartHotkeys(); });
    if (FClosed) return;
    ShowError(FProfile.Started ? MsgNoTray : MsgNoTrayStopped);
    return;
  }
  // Tray hosts often start together with us at log-in; give them a moment.
  QTimer::singleShot(250, this, [this, attemptsLeft] { CheckTrayAvailable(attemptsLeft - 1); });
}

void TResidentShell::FormDestroy() {
  if (!FTray) return;
  StopConfigWatcher();
  // Hotkeys go before the lock, so a successor that gets the lock can take them.
  if (FProfile.Started) FProfile.DisableHotKeys();
  TrayIconDelete();
  FInstanceMutex.reset();
}

void TResidentShell::AppMessage(int hotkeyId) {
  // A press during an action (a save dialog, the overlay) is dropped, not queued.
  if (FPipeline.Busy()) return;
  if (hotkeyId < 0 || hotkeyId >= FProfile.Count()) return;
  FPipeline.ExecuteAction(FProfile.Items(hotkeyId));
}

void TResidentShell::HotkeyReported(int hotkeyId) {
  // A binding left behind by an instance that died may still run `FKeep --hotkey N`.
  if (!FProfile.Started) {
    std::fprintf(stderr, "FKeep: hotkey %d ignored: the hotkeys are stopped\n", hotkeyId);
    return;
  }
  AppMessage(hotkeyId);
}

void TResidentShell::iconMnuCaptureClick(int actionIndex) {
  if (FPipeline.Busy()) return;
  if (actionIndex < 0 || actionIndex >= FProfile.Count()) return;
  FPipeline.ExecuteAction(FProfile.Items(actionIndex));
}

void TResidentShell::WMConfigChanged() {
  if (FClosed) return;
  if (FInShellStep) {
    FConfigPending = true;
    return;
  }
  RunShellStep([this] { ConfigurationChanged(); });
}

void TResidentShell::iconMenuHelpClick() {
  ShowHelp();
}

void TResidentShell::iconMnuWizardClick() {
  if (!FWizard) return;
  // The wizard runs its captures through the pipeline and saves from its preview through
  // the delivery step; it sees nothing else of this program.
  // An action that began during the wizard's wait for its window to go (a hotkey) runs
  // instead, and its capture comes to the wizard's preview.
  FWizard->SetCallbacks(
      [this](const TActionKeyPtr& action) {
        if (!FPipeline.Busy()) FPipeline.ExecuteAction(action);
      },
      [this](const TActionKey& action, int bitsPerPixel, Bitmap& bitmap) {
        return FPipeline.DeliverCapture(action, bitsPerPixel, bitmap);
      });
  FWizard->ShowWizard();
}

void TResidentShell::iconMnuPropertiesClick() {
  RunConfiguration();
}

void TResidentShell::iconMnuStartClick() {
  RunShellStep([this] {
    if (FProfile.Started)
      StopHotkeys();
    else
      StartHotkeys();
  });
}

void TResidentShell::iconMnuExitClick() {
  StopHotkeys();
  CloseForm(0);
}

void TResidentShell::LoadFromFile1Click() {
  RunShellStep([this] {
    FPipeline.BringSelfToFront();
    std::string fileName;
    bool ok = false;
    try {
      ok = FDesktop->RunOpenDialog(fileName);
    } catch (const std::exception&) {
      ok = false;
    }
    FPipeline.RestoreCurrentDirectory();
    if (ok) {
      FQuickProfileFile = fileName;
      ConfigurationChanged();
    }
    FPipeline.RestoreForeground();
  });
}

void TResidentShell::RevertToCurrent1Click() {
  RunShellStep([this] {
    FQuickProfileFile.clear();
    ConfigurationChanged();
  });
}

bool TResidentShell::StartHotkeys() {
  FProfile.OnConflict = [this](TActionKey& action) { ReportHotkeyConflict(action); };
  try {
    ReloadProfile();
    return ActivateHotkeys();
  } catch (const std::exception& e) {
    StopHotkeys();
    ShowError(e.what());
    return false;
  }
}

bool TResidentShell::ActivateHotkeys() {
  if (!FProfile.HasActions()) {
    StopHotkeys();
    ShowError(MsgNoActions);
    return false;
  }
  FErrorDialog->ClearErrors();
  if (!FProfile.EnableHotKeys()) {
    const int result = FDesktop->RunConflictDialog(*FErrorDialog);
    if (result == mrRetry) {
      RunConfiguration();
    } else if (result != mrIgnore) {
      StopHotkeys();
      return false;
    }
  }
  FIconMnuStart->setText("Stop");
  TraySetStarted();
  Trace("started");
  return true;
}

void TResidentShell::StopHotkeys() {
  if (FProfile.Started) FProfile.DisableHotKeys();
  FIconMnuStart->setText("Start");
  TraySetStopped();
  Trace("stopped");
}

void TResidentShell::ReportHotkeyConflict(const TActionKey& action) {
  std::string line =
      action.Name + " (" + fkui::HotkeyText(action.Modifiers, action.VirtualKey) + ")";
  Trace("conflict: " + line);
  FErrorDialog->AddError(Text(line));
}

void TResidentShell::BuildCaptureMenu() {
  QMenu& menu = *FCapture1;
  QList<QAction*> items = menu.actions();
  int used = 0;
  for (int index = 0; index < FProfile.Count(); ++index) {
    const TActionKey& action = *FProfile.Items(index);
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
    item->setEnabled(true);
    ++used;
  }
  for (int i = static_cast<int>(items.size()) - 1; i >= used; --i) {
    menu.removeAction(items[i]);
    delete items[i];
  }
  if (used == 0) {
    QAction* empty = menu.addAction("Empty");
    empty->setEnabled(false);
    connect(empty, &QAction::triggered, this, [this, empty] {
      if (empty->data().isValid()) iconMnuCaptureClick(empty->data().toInt());
    });
  }
}

void TResidentShell::ReloadProfile() {
  if (!FQuickProfileFile.empty())
    LoadFileProfile(FQuickProfileFile);
  else
    LoadRegistryProfile();
}

void TResidentShell::LoadRegistryProfile() {
  FProfile.LoadFromRegistry();
  // A damaged store was moved aside and the profile starts empty: say where it went, once,
  // in a box, since at logon nobody reads stderr.
  if (const std::string damage = fk::HiveStore::TakeDamageReport(); !damage.empty())
    ShowError(damage);
  BuildCaptureMenu();
  Trace("loaded " + std::to_string(FProfile.Count()) + " actions from the registry");
}

void TResidentShell::LoadFileProfile(const std::string& fileName) {
  FProfile.LoadFromFile(fileName);
  BuildCaptureMenu();
  Trace("loaded " + std::to_string(FProfile.Count()) + " actions from " + fileName);
}

void TResidentShell::ConfigurationChanged() {
  FStarterHint.clear();  // the profile may bind other keys now
  if (FProfile.Started) {
    StopHotkeys();
    StartHotkeys();
  } else {
    StopHotkeys();
    ReloadProfile();
    // Without a notification area nothing else could start them.
    if (FNoTray && FProfile.HasActions()) StartHotkeys();
  }
}

void TResidentShell::RunConfiguration() {
  // Beside this program, by its absolute path; whether it starts is not reported.
  const std::string& programDir = FPipeline.ProgramDir();
  FDesktop->StartProgram((programDir.empty() ? std::string(".") : programDir) + "/config");
}

void TResidentShell::ShowHelp() {
  FDesktop->OpenHelp(HelpFileName, HelpTopic);
}

void TResidentShell::StartConfigWatcher() {
  std::string path = ConfigChangedSocketPath();
  auto event = std::make_unique<NamedEvent>(path);
  // A hotkey the compositor reports through `FKeep --hotkey N` (sway) goes as a press does.
  event->OnHotkey([this](int id) {
    QMetaObject::invokeMethod(
        this, [this, id] { HotkeyReported(id); }, Qt::QueuedConnection);
  });
  // The watcher thread only posts; the reload runs here, on the main thread.
  bool ok = !path.empty() && event->Listen() && event->StartWatcher([this] {
    if (FReloadPosted.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before the reload: a signal that arrives during it asks for another,
          // since the reload may have read the profile before the change.
          FReloadPosted = false;
          WMConfigChanged();
        },
        Qt::QueuedConnection);
  });
  if (!ok) throw std::runtime_error(MsgFailedIndicator);
  FConfigEvent = std::move(event);
}

void TResidentShell::StopConfigWatcher() {
  FConfigEvent.reset();
}

void TResidentShell::TrayIconAdd(bool green, const std::string& tip) {
  FTray->Add(green ? FGreenIcon : FRedIcon, Text(tip));
}

void TResidentShell::TrayIconModify(bool green, const std::string& tip) {
  FTray->Modify(green ? FGreenIcon : FRedIcon, Text(tip));
}

void TResidentShell::TrayIconDelete() {
  FTray->Delete();
}

void TResidentShell::TrayAddStopped() {
  TrayIconAdd(false, TipStopped);
}
void TResidentShell::TraySetStarted() {
  TrayIconModify(true, FStarterHint.empty() ? std::string(TipStarted)
                                            : std::string(TipStarted) + "\n" + FStarterHint);
}
void TResidentShell::TraySetStopped() {
  TrayIconModify(false, TipStopped);
}

}  // namespace fkeep
