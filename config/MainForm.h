// TForm1, the configuration program's one window: a working copy of the stored profile,
// edited on two pages ("General" and "Actions") and written back on Apply or OK, after
// which a running FKeep is told to reload. The desktop steps (boxes, file and directory
// dialogs, help) go through IConfigDesktop.
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConfigDesktop.h"
#include "ConfigLogic.h"
#include "HKeys.h"
#include "LayoutScale.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QTabWidget;

namespace fkconfig {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Builds the window and runs FormCreate: the stored profile is loaded (boxes may be
  // shown before the window is) and the window opens on "Actions". `desktop` must
  // outlive the form.
  explicit TForm1(IConfigDesktop& desktop, QWidget* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The working copy, for the key Software\Torvane\FKeep.
  const std::unique_ptr<TActionKeys> ActionKeys;
  // The index of the action the editor shows; meaningful only while there are actions.
  int CurrentIndex() const { return FCurrentIndex; }
  const fkui::TLayoutScale& Scale() const { return FScale; }

  // The components, named as the design names them; the form owns them (Qt parents).
  QPushButton* btnHelp;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnApply;
  QTabWidget* PageControl;
  QWidget* TabGeneral;
  QWidget* TabActions;

  // General page
  QCheckBox* chkShowIconOnStartup;
  QCheckBox* chkStartOnStartup;
  QLabel* lblGlobalDir;
  QLineEdit* edGlobalDir;
  QPushButton* btnBrowseGlobal;
  QLabel* lblDefaultSound;
  QLineEdit* edDefaultSound;
  QPushButton* btnBrowseDefaultSound;
  QPushButton* btnLoad;
  QPushButton* btnSave;
  QPushButton* btnRevert;

  // Actions page: the list
  QGroupBox* grpAction;
  QListWidget* lstActions;
  QPushButton* btnNewAction;
  QPushButton* btnDelete;
  // ... and the properties
  QGroupBox* grbActionPropertyes;
  QLabel* lblActionName;
  QLineEdit* edActionName;
  QLabel* lblActionDir;
  QLineEdit* edActionDir;
  QPushButton* btnBrowse;
  QLabel* lblActionKey;
  QCheckBox* chkAlt;
  QCheckBox* chkCtrl;
  QCheckBox* chkShift;
  QComboBox* lstVirtualKey;
  QLabel* lblActionSound;
  QLineEdit* edActionSound;
  QPushButton* btnBrowseSound;
  QCheckBox* chkSaveToClipboard;
  QLabel* lblFileExtension;
  QComboBox* lstFileExtension;
  QCheckBox* chkQuerryFName;
  QCheckBox* chkQuitAction;
  QGroupBox* grpGrabArea;
  QComboBox* lstGrabMethod;
  QLabel* lblCustomRectHeight;
  QLineEdit* edCustomRectHeight;
  QLabel* lblCustomRectWidth;
  QLineEdit* edCustomRectWidth;
  // The detail groups, in their stacking order: a later one lies in front.
  QGroupBox* grpTgaDetails;
  QComboBox* cbTGAColorDepth;
  QGroupBox* grpBmpDetails;
  QComboBox* lstColorDepth;
  QCheckBox* chkPrevent15bit;
  QCheckBox* chkPrevent16bit;
  QCheckBox* chkPrevent32bit;
  QGroupBox* grpJpgDetails;
  QSlider* tbCompressionQuality;
  QLabel* Label2;
  QLabel* Label3;
  QLineEdit* edCompressionQuality;
  QGroupBox* grpPcxDetails;
  QComboBox* cbPCXColorDepth;
  QGroupBox* grpTifDetails;
  QGroupBox* grpNODetails;

  // ---- Handlers: what the controls' events run (tests call them as the events would)
  void btnHelpClick();
  void btnOKClick();
  void btnCancelClick();
  void btnApplyClick();

  void lstActionsClick();
  void btnNewActionClick();
  void btnDeleteClick();
  void lstGrabMethodChange();
  void lstColorDepthChange(QComboBox* list);
  void lstFileExtensionChange();
  void tbCompressionQualityChange();
  void edCompressionQualityChange();
  void chkSaveToClipboardClick();
  void btnBrowseClick();
  void btnBrowseSoundClick();

  void btnBrowseGlobalClick();
  void btnBrowseDefaultSoundClick();
  void btnLoadClick();
  void btnSaveClick();
  void btnRevertClick();

  // The format controls as a record, and back (ConfigLogic.h decides what they show).
  TFormatControls ReadFormatControls() const;
  void ApplyFormatControls(const TFormatControls& controls);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void CreateComponents();
  void SetTabOrder();
  void PlaceActionProperties();
  bool eventFilter(QObject* watched, QEvent* event) override;

  void FormCreate();
  void LoadDefaultProfile();
  // False only when the store refused the write (then the window stays open on OK).
  bool ApplyChanges();
  void PurgeActionKeys(const std::string& keyPath, int firstNumber);
  void DeleteKeyTree(const std::string& path);
  void FillActionList();
  void ShowAction(int index);
  void ShowFormat(const TActionKey& action);
  void StoreAction(int index);
  // False when the file was refused; then nothing has changed.
  bool LoadProfileFromFile(const std::string& fileName);
  // True when every action has a key; otherwise the first without one is shown and said.
  bool ActionsHaveKeys();
  // Each action's hotkey, the shown one's as its controls show it.
  std::vector<THotkeyUse> HotkeyUses() const;
  // Marks the lines whose hotkey will not work as set: another action has it too, or it
  // lacks a modifier.
  void MarkHotkeys();
  // True when no hotkey clashes or lacks a modifier, or the user applies anyway (asked once
  // for what stays the same); on "Go back" the first action named is shown.
  bool HotkeysAccepted();
  // With Home still empty (FKeep never ran), the FKeep beside this program is the one the
  // start-up entry starts.
  void TakeFKeepHome();
  // Says when the last save could not make the start-up entry as the flags ask.
  void ReportStartup();
  // Shows action `index` in the editor, on the Actions page.
  void SelectAction(int index);

  void FillGeneralPage();
  void ShowError(const std::string& text, const std::string& caption = ErrorCaption);
  // The line of the action being left: its name as typed, or "Noname".
  void RefreshCurrentLine();
  bool SelectDirectoryInto(QLineEdit* edit);
  bool SelectSoundInto(QLineEdit* edit);

  // The edits that show a text of the profile. Each remembers the bytes it was last given
  // and the text it made of them: a value the user leaves alone goes back byte for byte,
  // whatever Qt's UTF-16 made of it (bytes that are not UTF-8 have no form there).
  struct TGivenText {
    bool Path = false;  // the file system's encoding; otherwise UTF-8
    std::string Bytes;
    QString Shown;
  };
  void HoldsProfileText(QLineEdit* edit, bool path);
  void GiveText(QLineEdit* edit, const std::string& bytes);
  // The bytes the edit was given while its text is what it showed for them.
  std::optional<std::string> UneditedText(const QLineEdit* edit) const;
  // The edit's text in the encoding of its value.
  std::string TypedText(const QLineEdit* edit) const;

  IConfigDesktop& FDesktop;
  fkui::TLayoutScale FScale;
  int FCurrentIndex = 0;
  bool FShownTraced = false;
  std::map<const QLineEdit*, TGivenText> FGivenTexts;
  // Why the stored profile could not be read whole at the last load of it; while set,
  // Apply and OK write over it only when the user says so.
  std::string FUnreadProfile;
  // The hotkey warning the user last applied anyway: not asked again while it stays the same.
  std::string FAcceptedWarning;
};

}  // namespace fkconfig
