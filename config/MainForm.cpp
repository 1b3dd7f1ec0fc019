/*
 * Builds the configuration window in code and runs it as an editor over a working copy of the
 * profile, ActionKeys. Loading fills the working copy and then the controls; edits travel back
 * through StoreAction, and reach the stored profile when ApplyChanges writes the whole copy in one
 * transaction. FCurrentIndex names the action whose fields the editor holds, so a handler that
 * moves to another action stores the old one first, then changes the index, then shows the new
 * one. The format controls are handled as a record: read from the widgets, changed by a plain
 * function of the configuration logic, and applied again. Texts from the profile are remembered
 * with their original bytes, so that one nobody edited is stored unchanged.
 */
#include "MainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcutEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "HiveStore.h"
#include "NamedEvent.h"
#include "QtLayoutScale.h"
#include "Registry.h"

namespace fkconfig {

namespace {

// FK_TRACE=1 marks what benchmarks and end-to-end tests wait for, on stderr.
void Trace(const std::string& what) {
  // The environment is looked at once, on the first call, so a later change of FK_TRACE has no
  // effect. Unset, empty and "0" mean off; any other text, "no" included, means on.
  static const bool on = [] {
    const char* v = std::getenv("FK_TRACE");
    return v && *v && std::string(v) != "0";
  }();
  if (on) {
    std::fprintf(stderr, "config: %s\n", what.c_str());
    std::fflush(stderr);
  }
}

// Reads the bytes as UTF-8. Bytes that are not valid UTF-8 become replacement characters, so
// Std(Text(s)) need not give s back; GiveText keeps the original bytes for that reason.
QString Text(const std::string& s) {
  return QString::fromStdString(s);
}

std::string Std(const QString& s) {
  return s.toStdString();
}

// Paths travel as the file system's bytes.
QString PathText(const std::string& s) {
  return QFile::decodeName(QByteArray::fromStdString(s));
}

std::string PathStd(const QString& s) {
  return QFile::encodeName(s).toStdString();
}

QStringList Items(const std::vector<std::string>& items) {
  QStringList list;
  for (const std::string& item : items) list << Text(item);
  return list;
}

// Alt and a button's underlined letter click it at once, as the mouse does; Qt's buttons
// would first show themselves pressed for a tenth of a second, and Apply would wait that
// long before FKeep hears of it.
class TButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  bool event(QEvent* event) override {
    // An ambiguous shortcut, a letter shared by several reachable buttons, is left to Qt, so that
    // none of them is clicked by chance.
    if (event->type() == QEvent::Shortcut && !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
      click();
      return true;
    }
    return QPushButton::event(event);
  }
};

void SetText(QLineEdit* edit, const QString& text) {
  // Only a real change counts as one (the quality edit reacts to changes).
  if (edit->text() != text) edit->setText(text);
}

}  // namespace

TForm1::TForm1(IConfigDesktop& desktop, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinimizeButtonHint),
      ActionKeys(std::make_unique<TActionKeys>(DefaultKeyPath)),
      FDesktop(desktop),
      FScale(fkui::ScaleForFont(font())) {
  // The controls must exist before FormCreate, which loads the stored profile into them and may
  // already show messages. CustomizeWindowHint with just the title and minimize hints leaves the
  // title bar without a close button.
  CreateComponents();
  FormCreate();
}

TForm1::~TForm1() = default;

// ---- Components

void TForm1::CreateComponents() {
  // Every control is made at its design position, recorded, and placed at the end once
  // the scale is known.
  struct Placed {
    QWidget* Widget;
    // In unscaled design pixels, relative to the widget's parent.
    QRect Design;
  };
  struct PlacedLabel {
    QLabel* Label;
    // RowHeight is 0 for a label that stands alone and takes the height of its own text.
    int Left, Top, RowHeight;
    int Room;  // design pixels up to the control beside it
  };
  std::vector<Placed> placed;
  std::vector<PlacedLabel> labels;
  auto place = [&placed](QWidget* w, int left, int top, int width, int height) {
    // Nothing is moved yet: the scale depends on the captions of all controls, so the geometry is
    // set in one loop near the end. A control that is not recorded here would stay at Qt's default
    // position.
    placed.push_back({w, QRect(left, top, width, height)});
  };
  // A label beside a control of `rowHeight` is centred on it, so its text stands level
  // with the control's; the others take their text's height.
  auto label = [&labels](QWidget* parent, const char* caption, int left, int top, int room,
                         int rowHeight = 0) {
    auto* l = new QLabel(caption, parent);
    if (rowHeight > 0) l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    labels.push_back({l, left, top, rowHeight, room});
    return l;
  };
  auto button = [&](QWidget* parent, const char* caption, int left, int top, int width,
                    int height) {
    auto* b = new TButton(caption, parent);
    b->setAutoDefault(false);
    place(b, left, top, width, height);
    return b;
  };
  auto check = [&](QWidget* parent, const char* caption, int left, int top, int width, int height) {
    auto* c = new QCheckBox(caption, parent);
    place(c, left, top, width, height);
    return c;
  };
  auto edit = [&](QWidget* parent, int left, int top, int width, int height) {
    auto* e = new QLineEdit(parent);
    place(e, left, top, width, height);
    return e;
  };
  auto list = [&](QWidget* parent, const std::vector<std::string>& items, int left, int top,
                  int width, int height) {
    auto* c = new QComboBox(parent);
    c->addItems(Items(items));
    // Adding items to an empty combo box selects the first one; -1 takes that back, so that no
    // value seems chosen before an action is shown.
    c->setCurrentIndex(-1);
    // A list opens with at most 16 lines: the five file formats show all 5, the 48 keys show 16
    // and scroll.
    c->setMaxVisibleItems(int(items.size()) < 16 ? int(items.size()) : 16);
    place(c, left, top, width, height);
    return c;
  };
  auto group = [&](QWidget* parent, const char* caption, int left, int top, int width, int height) {
    auto* g = new QGroupBox(caption, parent);
    place(g, left, top, width, height);
    return g;
  };

  setWindowTitle(FormCaption);
  QWidget* window = this;
  // The window is recorded like a control, so it is scaled by the same rule; the placing loop
  // recognises it and fixes its size instead of setting a geometry.
  place(window, 0, 0, 425, 453);

  btnHelp = button(this, "&Help", 8, 424, 75, 25);
  btnOK = button(this, "&OK", 184, 424, 75, 25);
  btnCancel = button(this, "&Cancel", 264, 424, 75, 25);
  btnApply = button(this, "&Apply", 344, 424, 75, 25);
  PageControl = new QTabWidget(this);
  place(PageControl, 0, 0, 425, 417);
  TabGeneral = new QWidget;
  TabActions = new QWidget;
  PageControl->addTab(TabGeneral, "General");
  PageControl->addTab(TabActions, "Actions");

  // General: rows 24 pixels apart, the buttons 32 below the last edit row.
  QWidget* g = TabGeneral;
  chkShowIconOnStartup = check(g, "Show Icon On Startup", 8, 16, 249, 17);
  chkStartOnStartup = check(g, "Start Framekeep On Startup", 8, 40, 249, 17);
  // The room is the distance from the label's left edge to the control beside it: the edit starts
  // at 96 and the label at 8, which leaves 88 design pixels for the caption.
  lblGlobalDir = label(g, "Target Directory: ", 8, 64, 96 - 8, 21);
  edGlobalDir = edit(g, 96, 64, 233, 21);
  btnBrowseGlobal = button(g, "&Browse...", 336, 62, 75, 25);
  lblDefaultSound = label(g, "Default Sound: ", 8, 88, 88 - 8, 21);
  edDefaultSound = edit(g, 88, 88, 241, 21);
  btnBrowseDefaultSound = button(g, "Find Sound...", 336, 86, 75, 25);
  btnLoad = button(g, "Load Profile From File", 8, 120, 121, 25);
  btnSave = button(g, "Save Profile To File", 144, 120, 113, 25);
  btnRevert = button(g, "Revert To Default Profile", 272, 120, 137, 25);

  // Actions: the list ...
  QWidget* a = TabActions;
  grpAction = group(a, "Action", 0, 0, 417, 105);
  lstActions = new QListWidget(grpAction);
  place(lstActions, 8, 16, 321, 81);
  btnNewAction = button(grpAction, "&New", 336, 16, 75, 25);
  btnDelete = button(grpAction, "&Delete", 336, 48, 75, 25);

  // ... and the properties, kept at the bottom of the page.
  grbActionPropertyes = group(a, "", 0, 104, 417, 285);
  QWidget* p = grbActionPropertyes;
  lblActionName = label(p, "Name: ", 8, 16, 48 - 8, 21);
  edActionName = edit(p, 48, 16, 361, 21);
  lblActionDir = label(p, "Directory: ", 8, 48, 56 - 8, 21);
  edActionDir = edit(p, 56, 48, 273, 21);
  btnBrowse = button(p, "&Browse...", 336, 48, 75, 25);
  lblActionKey = label(p, "Key: ", 56, 80, 128 - 56, 17);
  chkAlt = check(p, "Alt", 128, 80, 49, 17);
  chkCtrl = check(p, "Ctrl", 184, 80, 49, 17);
  chkShift = check(p, "Shift", 240, 80, 57, 17);
  lstVirtualKey = list(p, KeyItems(), 312, 80, 97, 21);
  lblActionSound = label(p, "Sound:", 8, 104, 48 - 8, 21);
  edActionSound = edit(p, 48, 104, 281, 21);
  btnBrowseSound = button(p, "&Find Sound...", 336, 104, 75, 25);
  chkSaveToClipboard = check(p, "Save To Clipboard", 8, 144, 113, 17);
  lblFileExtension = label(p, "File Format: ", 144, 144, 248 - 144, 17);
  lstFileExtension = list(p, FileFormatItems(), 144, 168, 97, 21);
  chkQuerryFName = check(p, "Show SaveAs Dialog", 248, 144, 161, 17);
  chkQuitAction = check(p, "Stop After Action", 8, 168, 129, 17);
  grpGrabArea = group(p, "Grab", 8, 192, 233, 89);
  lstGrabMethod = list(grpGrabArea, GrabMethodItems(), 8, 16, 217, 21);
  lblCustomRectHeight = label(grpGrabArea, "Height: ", 64, 40, 112 - 64, 21);
  edCustomRectHeight = edit(grpGrabArea, 112, 40, 113, 21);
  lblCustomRectWidth = label(grpGrabArea, "Width: ", 64, 64, 112 - 64, 21);
  edCustomRectWidth = edit(grpGrabArea, 112, 64, 113, 21);

  // The detail groups share one place; each paints its background, so the one in front
  // hides those behind it.
  auto details = [&](const char* caption) {
    QGroupBox* d = group(p, caption, 248, 168, 161, 113);
    d->setAutoFillBackground(true);
    return d;
  };
  grpTgaDetails = details("Color Depth");
  cbTGAColorDepth = list(grpTgaDetails, TgaDepthItems(), 8, 16, 145, 21);
  grpBmpDetails = details("Color Depth");
  lstColorDepth = list(grpBmpDetails, BmpDepthItems(), 8, 16, 145, 21);
  chkPrevent15bit = check(grpBmpDetails, "Force 15bit to 24bit", 8, 40, 145, 17);
  chkPrevent16bit = check(grpBmpDetails, "Force 16bit to 24bit", 8, 64, 145, 17);
  chkPrevent32bit = check(grpBmpDetails, "Force 32bit to 24bit", 8, 88, 145, 17);
  grpJpgDetails = details("Image Quality");
  tbCompressionQuality = new QSlider(Qt::Horizontal, grpJpgDetails);
  // The range has to come before the value: a new slider ends at 99, and would cut the 100 set
  // next.
  tbCompressionQuality->setRange(1, 100);
  tbCompressionQuality->setValue(100);
  tbCompressionQuality->setTickInterval(10);
  tbCompressionQuality->setTickPosition(QSlider::TicksBelow);
  tbCompressionQuality->setSingleStep(1);
  tbCompressionQuality->setPageStep(1);
  place(tbCompressionQuality, 8, 16, 145, 33);
  Label2 = label(grpJpgDetails, "1", 8, 48, 128 - 8);
  Label3 = label(grpJpgDetails, "100", 128, 48, 161 - 128);
  edCompressionQuality = edit(grpJpgDetails, 88, 80, 57, 21);
  // Three characters are enough for "100" but also admit "999"; edCompressionQualityChange keeps
  // the track bar within its range.
  edCompressionQuality->setMaxLength(3);
  // The profile's text edits are registered before anything is shown, since GiveText, UneditedText
  // and TypedText look them up with at(), which throws for an edit that is not registered. The
  // name is plain text; the four in the loop are paths.
  HoldsProfileText(edActionName, false);
  for (QLineEdit* e : {edActionDir, edActionSound, edGlobalDir, edDefaultSound})
    HoldsProfileText(e, true);
  grpPcxDetails = details("Color Depth");
  cbPCXColorDepth = list(grpPcxDetails, PcxDepthItems(), 8, 16, 145, 21);
  grpTifDetails = details("");
  // Made last among the detail groups, because a sibling created later stands in front. Created
  // earlier, it would be covered by a format group instead of hiding it.
  grpNODetails = details("");
  // At first every group shows and the empty one stands in front of the others.
  ApplyFormatControls(TFormatControls{});

  // The scale of the desktop font's cell, raised where a caption would not fit its room
  // (a font's letters are not all as wide as its average).
  std::vector<fkui::TCaptionFit> fits;
  // Each caption's width in real pixels is set against its design width. A button text of 82
  // pixels plus the margin of 8 needs 90; in a button 75 design pixels wide that asks for a
  // horizontal scale of 90 / 75 = 1.2.
  for (const Placed& p : placed) {
    if (auto* b = qobject_cast<QPushButton*>(p.Widget)) {
      const QString text = QString(b->text()).remove('&');
      fits.push_back({b->fontMetrics().horizontalAdvance(text) + 8.0, p.Design.width()});
    } else if (qobject_cast<QCheckBox*>(p.Widget) || qobject_cast<QComboBox*>(p.Widget)) {
      // The size hint also counts what stands beside the text, the check mark's box or the list's
      // arrow, and for a combo box it allows for its items.
      fits.push_back({double(p.Widget->sizeHint().width()), p.Design.width()});
    }
  }
  for (const PlacedLabel& l : labels)
    fits.push_back(
        {l.Label->fontMetrics().horizontalAdvance(l.Label->text().trimmed()) + 2.0, l.Room});
  // Just the horizontal scale is raised; heights keep the scale of the font. This must come before
  // the placing loops, which read FScale through s.
  FScale.X = fkui::FittingScale(FScale.X, fits);

  const fkui::TLayoutScale& s = FScale;
  for (const Placed& p : placed) {
    const QRect& d = p.Design;
    const QRect r(s.Left(d.left()), s.Top(d.top()), s.Width(d.left(), d.width()),
                  s.Height(d.top(), d.height()));
    if (p.Widget == this)
      setFixedSize(r.size());
    else
      p.Widget->setGeometry(r);
  }
  for (const PlacedLabel& l : labels) {
    l.Label->move(s.Left(l.Left), s.Top(l.Top));
    // adjustSize gives the label its text's width and height; a label in a row then keeps the
    // width and takes the row's height, so that its vertical centring has an effect.
    l.Label->adjustSize();
    if (l.RowHeight > 0) l.Label->resize(l.Label->width(), s.Height(l.Top, l.RowHeight));
  }

  // The page gets its real size from the tab widget and not from the placing loop, so the two
  // groups on it are fitted when its resize event arrives.
  TabActions->installEventFilter(this);
  SetTabOrder();

  // The signals are connected after the controls have their first values, so none of the settings
  // above runs a handler while the working copy is still unloaded.
  connect(btnHelp, &QPushButton::clicked, this, &TForm1::btnHelpClick);
  connect(btnOK, &QPushButton::clicked, this, &TForm1::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &TForm1::btnCancelClick);
  connect(btnApply, &QPushButton::clicked, this, &TForm1::btnApplyClick);
  connect(btnBrowseGlobal, &QPushButton::clicked, this, &TForm1::btnBrowseGlobalClick);
  connect(btnBrowseDefaultSound, &QPushButton::clicked, this, &TForm1::btnBrowseDefaultSoundClick);
  connect(btnLoad, &QPushButton::clicked, this, &TForm1::btnLoadClick);
  connect(btnSave, &QPushButton::clicked, this, &TForm1::btnSaveClick);
  connect(btnRevert, &QPushButton::clicked, this, &TForm1::btnRevertClick);
  // Programmatic selections are made with the list's signals blocked, so this is the user.
  connect(lstActions, &QListWidget::currentRowChanged, this, &TForm1::lstActionsClick);
  connect(btnNewAction, &QPushButton::clicked, this, &TForm1::btnNewActionClick);
  connect(btnDelete, &QPushButton::clicked, this, &TForm1::btnDeleteClick);
  connect(btnBrowse, &QPushButton::clicked, this, &TForm1::btnBrowseClick);
  connect(btnBrowseSound, &QPushButton::clicked, this, &TForm1::btnBrowseSoundClick);
  // A program's change of the mark is a click too.
  connect(chkSaveToClipboard, &QCheckBox::toggled, this, &TForm1::chkSaveToClipboardClick);
  // `activated`: only what the user picks.
  connect(lstFileExtension, &QComboBox::activated, this, &TForm1::lstFileExtensionChange);
  connect(lstGrabMethod, &QComboBox::activated, this, &TForm1::lstGrabMethodChange);
  for (QComboBox* depth : {lstColorDepth, cbPCXColorDepth, cbTGAColorDepth})
    connect(depth, &QComboBox::activated, this, [this, depth] { lstColorDepthChange(depth); });
  // The program moves the track bar with its signals blocked.
  connect(tbCompressionQuality, &QSlider::valueChanged, this, &TForm1::tbCompressionQualityChange);
  // textChanged also reports texts set by the program, unlike textEdited, so a quality shown by
  // ApplyFormatControls passes through the handler too.
  connect(edCompressionQuality, &QLineEdit::textChanged, this, &TForm1::edCompressionQualityChange);
  // The marks of hotkeys that will not work follow the shown action's key as it is picked.
  for (QCheckBox* box : {chkAlt, chkCtrl, chkShift})
    connect(box, &QCheckBox::toggled, this, &TForm1::MarkHotkeys);
  // The list's currentIndexChanged also fires when ShowAction selects a key, not just when the
  // user picks one.
  connect(lstVirtualKey, &QComboBox::currentIndexChanged, this, &TForm1::MarkHotkeys);
}

void TForm1::SetTabOrder() {
  // The order Tab follows, the main buttons first and then the pages. It differs from the order on
  // screen in places: the action's sound and "Save To Clipboard" come at the end.
  const std::vector<QWidget*> order = {
      btnHelp, btnOK, btnCancel, btnApply, PageControl,
      // General
      chkShowIconOnStartup, chkStartOnStartup, edGlobalDir, btnBrowseGlobal, edDefaultSound,
      btnBrowseDefaultSound, btnLoad, btnSave, btnRevert,
      // Actions
      lstActions, btnNewAction, btnDelete, edActionName, edActionDir, btnBrowse, chkAlt, chkCtrl,
      chkShift, lstVirtualKey, chkQuerryFName, chkQuitAction, lstColorDepth, chkPrevent15bit,
      chkPrevent16bit, chkPrevent32bit, lstGrabMethod, edCustomRectHeight, edCustomRectWidth,
      lstFileExtension, tbCompressionQuality, edCompressionQuality, cbPCXColorDepth,
      cbTGAColorDepth, edActionSound, btnBrowseSound, chkSaveToClipboard};
  // Each widget is linked to the one before it, so a new control must be put into the list at its
  // place to join the chain.
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// Both groups take the page's width and keep their height. The lower one ends at the page's
// bottom: on a page 400 pixels high, a group of 285 starts at 115, and any spare height falls
// between the two groups.
void TForm1::PlaceActionProperties() {
  const int width = TabActions->width();
  grpAction->resize(width, grpAction->height());
  grbActionPropertyes->setGeometry(0, TabActions->height() - grbActionPropertyes->height(), width,
                                   grbActionPropertyes->height());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == TabActions && event->type() == QEvent::Resize) PlaceActionProperties();
  // The event is passed on after the groups are placed, so the page still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

void TForm1::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // The first paint is the moment the window can really be seen; later repaints must not repeat
  // the mark.
  if (!FShownTraced) {
    FShownTraced = true;
    Trace("shown");
  }
}

// ---- Start, load, apply

void TForm1::FormCreate() {
  // The list is filled after the load whatever its outcome, so that the actions salvaged from a
  // damaged profile can be edited. Without any action, FillActionList leaves the list empty.
  LoadDefaultProfile();
  FillActionList();
  PageControl->setCurrentWidget(TabActions);
}

void TForm1::ShowError(const std::string& text, const std::string& caption) {
  FDesktop.ShowMessage(text, caption);
}

void TForm1::FillGeneralPage() {
  chkShowIconOnStartup->setChecked(ActionKeys->ShowIconOnStartup);
  chkStartOnStartup->setChecked(ActionKeys->StartOnStartup);
  GiveText(edGlobalDir, ActionKeys->TargetDir);
  GiveText(edDefaultSound, ActionKeys->DefaultSound);
}

// Creates the edit's entry in FGivenTexts and notes how its text converts: as a path in the file
// system's encoding, or as UTF-8. Needed once per edit, before GiveText.
void TForm1::HoldsProfileText(QLineEdit* edit, bool path) {
  // Never shorter than what it is given (a QLineEdit cuts at 32767 characters).
  edit->setMaxLength(std::numeric_limits<int>::max());
  FGivenTexts[edit].Path = path;
}

void TForm1::GiveText(QLineEdit* edit, const std::string& bytes) {
  TGivenText& given = FGivenTexts.at(edit);
  edit->setText(given.Path ? PathText(bytes) : Text(bytes));
  given.Bytes = bytes;
  // Read back from the edit and not taken from the converted text, so that whatever the edit
  // itself made of the text does not count later as typing.
  given.Shown = edit->text();
}

// Gives the original bytes while the edit shows what GiveText put there, and nullopt once it
// differs. A name holding an invalid byte shows a replacement character, yet goes back with that
// byte if left alone. An unedited empty text is an empty string, not nullopt. Typing something and
// restoring the old text counts as unedited.
std::optional<std::string> TForm1::UneditedText(const QLineEdit* edit) const {
  const TGivenText& given = FGivenTexts.at(edit);
  if (edit->text() != given.Shown) return std::nullopt;
  return given.Bytes;
}

std::string TForm1::TypedText(const QLineEdit* edit) const {
  return FGivenTexts.at(edit).Path ? PathStd(edit->text()) : Std(edit->text());
}

// Looks for the vendor key, then for the profile's own key, and loads only when both open. A
// missing key is reported and leaves the working copy and the General page as they were.
// FUnreadProfile ends up empty in those cases and after a whole read; otherwise it holds the
// reason, and ApplyChanges asks before writing over the store.
void TForm1::LoadDefaultProfile() {
  try {
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(VendorKeyPath(ActionKeys->KeyPath))) {
      // A store that was found damaged and moved aside reads as empty: say where it went.
      if (const std::string damage = fk::HiveStore::TakeDamageReport(); !damage.empty())
        ShowError(damage);
      FUnreadProfile.clear();
      ShowError(MsgMissingVendorKey);
      return;
    }
    reg.CloseKey();
    if (!reg.OpenKeyReadOnly(ActionKeys->KeyPath)) {
      FUnreadProfile.clear();
      ShowError(MsgMissingAppKey);
      return;
    }
    reg.CloseKey();
    // A damaged profile is shown as far as it can be read, for repair, and is written over
    // only when the user says so (ApplyChanges): emptying the working copy here would turn
    // the next Apply into the loss of the whole profile.
    const bool read = ActionKeys->LoadFromRegistry(TLoadRule::Salvage);
    FillGeneralPage();
    if (read) {
      FUnreadProfile.clear();
      return;
    }
    // An empty FUnreadProfile means that nothing needs protecting, so a failure without a reason
    // must get a text here, or ApplyChanges would overwrite the profile without asking.
    FUnreadProfile = ActionKeys->LastFailure.empty() ? "the profile could not be read whole"
                                                     : ActionKeys->LastFailure;
  } catch (const std::exception& e) {
    FUnreadProfile = e.what();
  }
  Trace("stored profile unread");
  ShowError(UnreadProfileText(fk::HiveStore::HivePath(), FUnreadProfile));
}

// Collects the controls into the working copy, checks it, and then writes it. Returns false when
// an action lacks a key, when the user goes back at either question, or when the write fails; the
// edits then stay in the working copy and the window.
bool TForm1::ApplyChanges() {
  // Without actions nothing is written, and the true result still lets OK close the window.
  if (!ActionKeys->HasActions()) return true;
  ActionKeys->ShowIconOnStartup = chkShowIconOnStartup->isChecked();
  ActionKeys->StartOnStartup = chkStartOnStartup->isChecked();
  // The texts of the General page are stored as typed, without the trimming that StoreAction gives
  // an action's directory and sound.
  ActionKeys->TargetDir = UneditedText(edGlobalDir).value_or(TypedText(edGlobalDir));
  ActionKeys->DefaultSound = UneditedText(edDefaultSound).value_or(TypedText(edDefaultSound));
  // Must come before the checks, because ActionsHaveKeys reads the working copy and not the
  // controls.
  StoreAction(FCurrentIndex);

  // Nothing is stored that the programs could not load again, and a stored profile that
  // could not be read is written over only when the user says so.
  if (!ActionsHaveKeys()) return false;
  if (!HotkeysAccepted()) return false;
  if (!FUnreadProfile.empty() &&
      !FDesktop.AskYesNo(OverwriteQuestion(fk::HiveStore::HivePath(), FUnreadProfile),
                         QuestionCaption)) {
    Trace("not written over the unread profile");
    return false;
  }

  // One replacement of the store: a reloading FKeep sees the old profile or the new one,
  // never stale keys removed but the new ones not yet written. A save by another program
  // meanwhile makes the whole step run again on what it left.
  TakeFKeepHome();
  // Empty means success, both inside the step below and after it.
  std::string failure;
  try {
    TRegistryTransaction::Run([&](TRegistryTransaction&) {
      // The step may run more than once; without this, the failure of an earlier run would be
      // reported after a later one succeeded.
      failure.clear();
      // Removes the keys of actions that no longer exist: with 5 actions left it starts at
      // Action6. Action1 to Action5 are left to the save that follows.
      PurgeActionKeys(ActionKeys->KeyPath, ActionKeys->Count() + 1);
      if (ActionKeys->SaveToRegistry()) return true;
      failure =
          ActionKeys->LastFailure.empty() ? "the store refused a value" : ActionKeys->LastFailure;
      return false;
    });
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Set before any message box, so that a waiting listener does not depend on when the user closes
  // one.
  NamedEvent::Set(ConfigChangedSocketPath());
  if (!failure.empty()) {
    std::fprintf(stderr, "config: %s %s\n", MsgApplyFailed, failure.c_str());
    ShowError(std::string(MsgApplyFailed) + "\n" + failure);
    return false;
  }
  // The store now holds this working copy, so the next Apply has no unread profile to ask about.
  FUnreadProfile.clear();
  Trace("applied " + std::to_string(ActionKeys->Count()) + " actions");
  // A start-up entry that failed is reported but does not make the apply fail: the profile itself
  // is stored, and OK still closes the window.
  ReportStartup();
  return true;
}

// Deletes the numbered keys from firstNumber upwards as long as the numbers run on. With Action1
// to Action7 and Action9 stored and firstNumber 6, it deletes Action6 and Action7, finds no
// Action8 and stops, so Action9 stays. A missing key, or one without subkeys, is nothing to do.
void TForm1::PurgeActionKeys(const std::string& keyPath, int firstNumber) {
  std::vector<std::string> names;
  {
    // The block closes this read-only key before the deletions begin; they work from the copied
    // names.
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(keyPath)) return;
    if (!reg.HasSubKeys()) return;
    names = reg.GetKeyNames();
  }
  // Compares without regard to case, so "ACTION6" counts as Action6. The sizes are compared first
  // because std::equal would otherwise read past the end of a shorter name.
  auto listed = [&names](const std::string& name) {
    for (const std::string& n : names)
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
            // A negative char is not a valid argument of tolower, hence the cast to unsigned char.
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          }))
        return true;
    return false;
  };
  // Up to the first number without a key: a key beyond a gap stays.
  for (int n = firstNumber; listed("Action" + std::to_string(n)); ++n)
    DeleteKeyTree(keyPath + "\\Action" + std::to_string(n));
}

// Deletes depth first: the subkeys' names are copied, the key is closed, each subkey's tree is
// deleted, and the key itself goes last. A path that cannot be opened ends that branch without an
// error.
void TForm1::DeleteKeyTree(const std::string& path) {
  std::vector<std::string> names;
  {
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(path)) return;
    if (reg.HasSubKeys()) names = reg.GetKeyNames();
  }
  for (const std::string& name : names) DeleteKeyTree(path + "\\" + name);
  TRegistry reg;
  reg.DeleteKey(path);
}

// ---- Main buttons

void TForm1::SelectAction(int index) {
  PageControl->setCurrentWidget(TabActions);
  lstActions->setCurrentRow(index);  // lstActionsClick shows it
}

// Stops at the first action without a key and brings it into the editor, so the user sees where a
// key is wanted. It reads the working copy, so the callers run StoreAction beforehand. Positions
// count from 0 but messages from 1: position 2 is reported as action 3.
bool TForm1::ActionsHaveKeys() {
  for (int i = 0; i < ActionKeys->Count(); ++i) {
    if (ActionKeys->Items(i)->VirtualKey != 0) continue;
    SelectAction(i);
    Trace("refused: action " + std::to_string(i + 1) + " has no key");
    ShowError(NeedsKeyText(ActionKeys->Items(i)->Name, i + 1));
    return false;
  }
  return true;
}

// Takes the hotkeys from the working copy, except that the shown action's come from the controls.
// The marks in the list therefore follow a pick at once, before StoreAction has saved it.
std::vector<THotkeyUse> TForm1::HotkeyUses() const {
  std::vector<THotkeyUse> uses;
  for (int i = 0; i < ActionKeys->Count(); ++i) {
    const TActionKey& action = *ActionKeys->Items(i);
    THotkeyUse use{action.Name, action.Modifiers, action.VirtualKey};
    if (i == FCurrentIndex) {
      use.Modifiers =
          ModifiersOf({chkAlt->isChecked(), chkCtrl->isChecked(), chkShift->isChecked()});
      // A key the list cannot show stays while no other is picked (as StoreAction keeps it).
      if (lstVirtualKey->currentIndex() >= 0)
        use.VirtualKey = VirtualKeyAt(lstVirtualKey->currentIndex());
    }
    uses.push_back(use);
  }
  return uses;
}

// Recomputes the hint of every line, since changing one action's key can create or end a clash on
// another line.
void TForm1::MarkHotkeys() {
  const std::vector<THotkeyUse> uses = HotkeyUses();
  const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
  // Bounded by the list's length as well, because item() returns null past its end.
  for (int i = 0; i < int(uses.size()) && i < lstActions->count(); ++i) {
    const QString hint = Text(HotkeyHint(uses, i));
    QListWidgetItem* line = lstActions->item(i);
    // The tooltip serves as the record of what a line shows. Icon, tooltip and accessible
    // description are set together, so an equal tooltip means that the other two are right as
    // well.
    if (line->toolTip() == hint) continue;
    line->setIcon(hint.isEmpty() ? QIcon() : warning);
    line->setToolTip(hint);
    line->setData(Qt::AccessibleDescriptionRole, hint);
  }
}

// Asks about clashing keys and keys without a modifier; true means go on. When the user goes back,
// the first action concerned is selected for editing.
bool TForm1::HotkeysAccepted() {
  const std::vector<THotkeyUse> uses = HotkeyUses();
  const std::optional<fkui::TQuestion> warning = HotkeyWarning(uses);
  // An accepted warning is not repeated while its text stays the same. Once the set of problems
  // changes the text, the question is asked again.
  if (!warning || warning->Text == FAcceptedWarning) return true;
  Trace("hotkey warning");
  if (FDesktop.Ask(*warning) == ApplyAnyway) {
    FAcceptedWarning = warning->Text;
    return true;
  }
  Trace("went back to the hotkeys");
  // Has one entry for each action, at the same position as in uses, so a single index serves both.
  const std::vector<std::vector<int>> clashes = HotkeyClashes(uses);
  for (int i = 0; i < int(uses.size()); ++i)
    if (!clashes[i].empty() || LacksModifier(uses[i])) {
      SelectAction(i);
      break;
    }
  return false;
}

void TForm1::TakeFKeepHome() {
  // Just fills a gap: a folder already recorded stays. When FKeepBeside finds nothing, Home stays
  // empty and ReportStartup explains that.
  if (ActionKeys->Home.empty()) ActionKeys->Home = FKeepBeside(FDesktop.ProgramDir());
}

void TForm1::ReportStartup() {
  if (ActionKeys->StartupFailure.empty()) return;
  // With no folder known, the missing FKeep is the useful reason; the recorded failure is shown
  // only when a folder was there.
  const std::string reason = ActionKeys->Home.empty() ? NoFKeepFolderReason(FDesktop.ProgramDir())
                                                      : ActionKeys->StartupFailure;
  Trace("start-up entry not written");
  ShowError(StartupFailedText(reason));
}

void TForm1::btnHelpClick() {
  FDesktop.OpenHelp(HelpFileName, HelpTopic);
}

void TForm1::btnOKClick() {
  // A refusal or a failed write keeps the window open, so the edits can be corrected and tried
  // again.
  if (ApplyChanges()) close();
}

void TForm1::btnCancelClick() {
  // Closes without storing: unapplied edits are dropped, while what an earlier Apply wrote stays
  // written.
  close();
}

void TForm1::btnApplyClick() {
  ApplyChanges();
}

// ---- The action editor

void TForm1::FillActionList() {
  {
    // Without the blocker, changing the rows would run lstActionsClick while the editor still
    // holds an action of the old list. With FCurrentIndex at 3, selecting row 0 would store those
    // old fields into action 3 of a newly loaded profile.
    const QSignalBlocker blocker(lstActions);
    lstActions->clear();
    if (!ActionKeys->HasActions()) return;
    for (int i = 0; i < ActionKeys->Count(); ++i)
      lstActions->addItem(Text(ActionKeys->Items(i)->Name));
    lstActions->setCurrentRow(0);
  }
  FCurrentIndex = 0;
  ShowAction(FCurrentIndex);
}

TFormatControls TForm1::ReadFormatControls() const {
  TFormatControls c;
  c.Format = lstFileExtension->currentIndex();
  c.FormatEnabled = lstFileExtension->isEnabled();
  // isHidden tells whether the group itself was hidden. isVisible would also be false while the
  // window or the page is not on screen, as when the first action is shown from the constructor.
  c.ShowBmp = !grpBmpDetails->isHidden();
  c.ShowJpg = !grpJpgDetails->isHidden();
  c.ShowPcx = !grpPcxDetails->isHidden();
  c.ShowTif = !grpTifDetails->isHidden();
  c.ShowTga = !grpTgaDetails->isHidden();
  c.ShowNoDetails = !grpNODetails->isHidden();
  c.BmpDepth = lstColorDepth->currentIndex();
  // Their own state, not their group's (disabled while behind grpNODetails).
  c.BmpDepthEnabled = lstColorDepth->isEnabledTo(grpBmpDetails);
  c.Prevent15 = chkPrevent15bit->isChecked();
  c.Prevent16 = chkPrevent16bit->isChecked();
  c.Prevent32 = chkPrevent32bit->isChecked();
  c.PreventEnabled = chkPrevent15bit->isEnabledTo(grpBmpDetails);
  // The track bar's value, which stays within 1..100 even while the edit beside it holds text that
  // is no number.
  c.Quality = tbCompressionQuality->value();
  c.QualityHint = Std(tbCompressionQuality->toolTip());
  c.QualityText = Std(edCompressionQuality->text());
  c.PcxDepth = cbPCXColorDepth->currentIndex();
  c.TgaDepth = cbTGAColorDepth->currentIndex();
  return c;
}

// Puts the whole record into the widgets. Selecting in the combo boxes from here does not emit
// `activated`, so the handlers for the user's picks do not run and change the record once more.
void TForm1::ApplyFormatControls(const TFormatControls& c) {
  lstFileExtension->setCurrentIndex(c.Format);
  lstFileExtension->setEnabled(c.FormatEnabled);
  lblFileExtension->setEnabled(c.FormatEnabled);
  grpBmpDetails->setVisible(c.ShowBmp);
  grpJpgDetails->setVisible(c.ShowJpg);
  grpPcxDetails->setVisible(c.ShowPcx);
  grpTifDetails->setVisible(c.ShowTif);
  grpTgaDetails->setVisible(c.ShowTga);
  grpNODetails->setVisible(c.ShowNoDetails);
  // What lies behind grpNODetails can be neither seen nor reached.
  for (QGroupBox* group :
       {grpBmpDetails, grpJpgDetails, grpPcxDetails, grpTifDetails, grpTgaDetails})
    group->setEnabled(!c.ShowNoDetails);
  lstColorDepth->setCurrentIndex(c.BmpDepth);
  lstColorDepth->setEnabled(c.BmpDepthEnabled);
  for (auto [box, mark] :
       {std::pair{chkPrevent15bit, c.Prevent15}, std::pair{chkPrevent16bit, c.Prevent16},
        std::pair{chkPrevent32bit, c.Prevent32}}) {
    box->setChecked(mark);
    box->setEnabled(c.PreventEnabled);
  }
  {
    // Otherwise tbCompressionQualityChange would run and replace the hint and the text with the
    // bare position, before the record's own are set below.
    const QSignalBlocker blocker(tbCompressionQuality);
    tbCompressionQuality->setValue(c.Quality);
  }
  tbCompressionQuality->setToolTip(Text(c.QualityHint));
  // A text that really changes runs edCompressionQualityChange, which sets the track bar again
  // from it; for a number, the text therefore has the last word.
  SetText(edCompressionQuality, Text(c.QualityText));
  cbPCXColorDepth->setCurrentIndex(c.PcxDepth);
  cbTGAColorDepth->setCurrentIndex(c.TgaDepth);
}

// Fills the editor from the working copy. FCurrentIndex must already be `index`, because
// MarkHotkeys, also run by the key controls' signals on the way, takes the controls as that
// action's hotkey.
void TForm1::ShowAction(int index) {
  const TActionKey& action = *ActionKeys->Items(index);
  GiveText(edActionName, action.Name);

  const TModifierMarks marks = ModifierMarksOf(action.Modifiers);
  chkAlt->setChecked(marks.Alt);
  chkCtrl->setChecked(marks.Ctrl);
  chkShift->setChecked(marks.Shift);
  // A code the list does not offer gives no selection; StoreAction then leaves the action's key as
  // it is, so merely viewing such an action does not change it.
  lstVirtualKey->setCurrentIndex(KeyPosition(action.VirtualKey));
  for (QWidget* w : std::initializer_list<QWidget*>{chkAlt, chkCtrl, chkShift, lstVirtualKey})
    w->setEnabled(true);

  lblActionSound->setEnabled(true);
  btnBrowseSound->setEnabled(true);
  edActionSound->setEnabled(true);
  GiveText(edActionSound, action.Sound);
  chkQuitAction->setChecked(action.Quit);

  auto enableSizeEdits = [this](bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{lblCustomRectHeight, edCustomRectHeight,
                                                      lblCustomRectWidth, edCustomRectWidth})
      w->setEnabled(enabled);
  };
  auto enableDirectory = [this](bool enabled) {
    lblActionDir->setEnabled(enabled);
    btnBrowse->setEnabled(enabled);
    edActionDir->setEnabled(enabled);
  };
  // What a clipboard and a control action show alike: no directory, no dialog, and the
  // format controls disabled.
  auto noFileOutput = [&] {
    chkQuerryFName->setEnabled(false);
    chkQuerryFName->setChecked(false);
    enableDirectory(false);
    // Given through GiveText, so the empty text counts as unedited and StoreAction stores an empty
    // directory for such an action.
    GiveText(edActionDir, "");
    ApplyFormatControls(ClipboardReaction(true, ReadFormatControls()));
  };

  const TActionKind kind = KindOf(action.SaveTo);
  if (kind != TActionKind::Control) {
    chkQuitAction->setEnabled(true);
    edActionName->setEnabled(true);
    btnDelete->setEnabled(true);
    lstGrabMethod->setEnabled(true);
    lstGrabMethod->setCurrentIndex(GrabMethodPosition(action.GrabMethod));
    if (action.GrabMethod == gmPredefinedRect) {
      enableSizeEdits(true);
      edCustomRectHeight->setText(QString::number(action.RecHeight));
      edCustomRectWidth->setText(QString::number(action.RecWidth));
    } else {
      enableSizeEdits(false);
      // The sizes are hidden but not lost: StoreAction writes them only for gmPredefinedRect, so
      // the action keeps its RecHeight and RecWidth.
      edCustomRectHeight->clear();
      edCustomRectWidth->clear();
    }
    // A change of the mark runs the clipboard reaction here, before what follows.
    chkSaveToClipboard->setChecked(kind == TActionKind::Clipboard);
    chkSaveToClipboard->setEnabled(true);
    if (kind == TActionKind::Clipboard) {
      noFileOutput();
    } else {
      chkQuerryFName->setEnabled(true);
      chkQuerryFName->setChecked(action.QuerryFName);
      enableDirectory(true);
      GiveText(edActionDir, action.TargetDir);
      // Comes after the clipboard mark is set: a changed mark has just run its reaction on the
      // format controls, and the action's own format must replace the result.
      ShowFormat(action);
    }
  } else {
    chkSaveToClipboard->setChecked(false);
    chkSaveToClipboard->setEnabled(false);
    edActionName->setEnabled(false);
    btnDelete->setEnabled(false);
    chkQuitAction->setEnabled(false);
    lstGrabMethod->setEnabled(false);
    // No selection is stored back as 255 by way of GrabMethodAt.
    lstGrabMethod->setCurrentIndex(-1);
    enableSizeEdits(false);
    edCustomRectHeight->clear();
    edCustomRectWidth->clear();
    // Has to follow the clearing of the clipboard mark: if the mark changed, its handler has just
    // enabled the directory and dialog controls again, and this disables them for good.
    noFileOutput();
  }
  // The key controls' signals are not enough: when the new action has the same modifiers and key
  // position as the last one, none of them fires, and freshly filled lines would stay unmarked.
  MarkHotkeys();
}

void TForm1::ShowFormat(const TActionKey& action) {
  ApplyFormatControls(ShowFormatControls(action, ReadFormatControls()));
}

// Copies the editor into the working copy; nothing reaches the store here. `index` must be the
// action the editor shows, or its fields would land in another one.
void TForm1::StoreAction(int index) {
  if (!ActionKeys->HasActions()) return;
  TActionKey& action = *ActionKeys->Items(index);
  action.Modifiers =
      ModifiersOf({chkAlt->isChecked(), chkCtrl->isChecked(), chkShift->isChecked()});
  // A key the list cannot show stays while no other is picked.
  if (lstVirtualKey->currentIndex() >= 0)
    action.VirtualKey = VirtualKeyAt(lstVirtualKey->currentIndex());
  // Texts left alone go back as they came; typed ones follow the typing rules.
  action.Name = UneditedText(edActionName).value_or(StoredName(TypedText(edActionName)));
  action.Sound = UneditedText(edActionSound).value_or(TrimText(TypedText(edActionSound)));
  // A control action stays one whatever the mark says; for the others the mark decides between
  // clipboard and file.
  if (action.SaveTo != stNone)
    action.SaveTo = chkSaveToClipboard->isChecked() ? stClipboard : stFile;
  action.QuerryFName = chkQuerryFName->isChecked();
  action.TargetDir = UneditedText(edActionDir).value_or(TrimText(TypedText(edActionDir)));
  StoreFormat(ReadFormatControls(), action);
  action.Quit = chkQuitAction->isChecked();
  // Without a selection this stores 255, so a method above 4, which the list cannot show, does not
  // come back as it was.
  action.GrabMethod = GrabMethodAt(lstGrabMethod->currentIndex());
  // With any other method the size fields of the action are left alone, since their edits may be
  // empty.
  if (action.GrabMethod == gmPredefinedRect) {
    // A size that is no whole number is stored as 0, and the edit says so.
    auto readSize = [](QLineEdit* edit) {
      // "120" gives 120; "12a" fails to parse, so 0 is stored and the edit changes to "0".
      if (std::optional<int32_t> n = ParseWholeNumber(Std(edit->text()))) return *n;
      edit->setText("0");
      return int32_t(0);
    };
    action.RecHeight = readSize(edCustomRectHeight);
    action.RecWidth = readSize(edCustomRectWidth);
  }
}

// StoreAction may have turned the typed name into another one, such as "Noname" for blanks, so the
// line takes the stored name. Called while FCurrentIndex still points to the action just stored.
void TForm1::RefreshCurrentLine() {
  if (QListWidgetItem* line = lstActions->item(FCurrentIndex))
    line->setText(Text(ActionKeys->Items(FCurrentIndex)->Name));
}

void TForm1::lstActionsClick() {
  const int selected = lstActions->currentRow();
  // Row -1 means no selection. The row already shown is skipped because its edits are still in the
  // controls, and showing it again would overwrite them.
  if (!ActionKeys->HasActions() || selected < 0 || selected == FCurrentIndex) return;
  // The old action is stored before FCurrentIndex moves; the other way round, its fields would be
  // written into the newly selected one.
  StoreAction(FCurrentIndex);
  RefreshCurrentLine();
  FCurrentIndex = selected;
  ShowAction(FCurrentIndex);
}

void TForm1::btnNewActionClick() {
  // With an empty working copy FCurrentIndex stands for no action, so there is nothing to store.
  if (ActionKeys->HasActions()) {
    StoreAction(FCurrentIndex);
    RefreshCurrentLine();
  }
  auto action = std::make_shared<TActionKey>();
  action->Name = NewActionName;
  action->SaveTo = stFile;
  action->Extension = ".bmp";
  action->PixelFormat = 0;
  // The position in the working copy must equal the row in the list, which is why the line below
  // is added at the end as well.
  const int index = ActionKeys->Add(action);
  {
    // The previous action is stored already, and the new one is shown explicitly below; the list's
    // signal would store and show a second time.
    const QSignalBlocker blocker(lstActions);
    lstActions->addItem(NewActionName);
    lstActions->setCurrentRow(index);
  }
  FCurrentIndex = index;
  ShowAction(FCurrentIndex);
}

void TForm1::btnDeleteClick() {
  const int selected = lstActions->currentRow();
  if (!ActionKeys->HasActions() || selected < 0 || selected >= ActionKeys->Count()) return;
  // The editor is not stored first: its edits belong to the action being deleted. Stored
  // afterwards, they would overwrite the action that moved up into its place. FillActionList then
  // starts again at the first action.
  ActionKeys->Delete(selected);
  FillActionList();
}

// Runs for the user's click and for a change made by ShowAction. The directory text and the dialog
// mark are merely disabled here, not cleared, so clearing the mark again brings them back as they
// were.
void TForm1::chkSaveToClipboardClick() {
  const bool checked = chkSaveToClipboard->isChecked();
  chkQuerryFName->setEnabled(!checked);
  btnBrowse->setEnabled(!checked);
  edActionDir->setEnabled(!checked);
  lblActionDir->setEnabled(!checked);
  ApplyFormatControls(ClipboardReaction(checked, ReadFormatControls()));
}

void TForm1::lstFileExtensionChange() {
  // The combo box already stands at the new position, so the record read here carries the new
  // format along with the old details, which PickFormat then adjusts.
  ApplyFormatControls(PickFormat(lstFileExtension->currentIndex(), ReadFormatControls()));
}

void TForm1::lstColorDepthChange(QComboBox* list) {
  // Position 0 of the list that was used enables the three force boxes, any other position
  // disables them; their marks stay as they are.
  const bool enabled = list->currentIndex() == 0;
  for (QCheckBox* box : {chkPrevent15bit, chkPrevent16bit, chkPrevent32bit})
    box->setEnabled(enabled);
}

void TForm1::lstGrabMethodChange() {
  const bool enabled = SizeEditsApply(lstGrabMethod->currentIndex());
  for (QWidget* w : std::initializer_list<QWidget*>{lblCustomRectHeight, edCustomRectHeight,
                                                    lblCustomRectWidth, edCustomRectWidth})
    w->setEnabled(enabled);
}

void TForm1::tbCompressionQualityChange() {
  const QString position = QString::number(tbCompressionQuality->value());
  tbCompressionQuality->setToolTip(position);
  // The new text runs edCompressionQualityChange, but the exchange ends there: moving to 73 writes
  // "73", which parses to 73 and sets the value the track bar already has, with its signals
  // blocked.
  SetText(edCompressionQuality, position);
}

void TForm1::edCompressionQualityChange() {
  const std::string text = Std(edCompressionQuality->text());
  const std::optional<int32_t> quality = ParseWholeNumber(text);
  if (!quality) {
    // As an unhandled conversion error would be shown: in a box with the program's title.
    ShowError(ConversionErrorText(text), ApplicationTitle);
    return;
  }
  // Blocked so that the track bar does not write its position back into the edit while the user is
  // typing: "250" moves the bar to 100 at most and stays in the edit as typed.
  const QSignalBlocker blocker(tbCompressionQuality);
  tbCompressionQuality->setValue(TrackBarPosition(*quality));
}

// Starts the choice at the edit's present text and reports whether a folder was chosen; a
// cancelled dialog leaves the edit as it was.
bool TForm1::SelectDirectoryInto(QLineEdit* edit) {
  std::string directory = PathStd(edit->text());
  if (!FDesktop.SelectDirectory(directory)) return false;
  // Plain setText and not GiveText, so a different folder counts as typed and replaces the stored
  // bytes.
  edit->setText(PathText(directory));
  return true;
}

bool TForm1::SelectSoundInto(QLineEdit* edit) {
  IFileDialog& dialog = FDesktop.OpenDialog();
  // Set before each Execute, because btnLoadClick puts the profile's extension and filter on the
  // dialog it gets from the same call.
  dialog.DefaultExt = SoundExt;
  dialog.Filter = SoundFilter;
  if (!dialog.Execute()) return false;
  edit->setText(PathText(dialog.FileName));
  return true;
}

void TForm1::btnBrowseClick() {
  SelectDirectoryInto(edActionDir);
}

void TForm1::btnBrowseSoundClick() {
  SelectSoundInto(edActionSound);
}

// ---- The General page and profile files

void TForm1::btnBrowseGlobalClick() {
  SelectDirectoryInto(edGlobalDir);
}

void TForm1::btnBrowseDefaultSoundClick() {
  SelectSoundInto(edDefaultSound);
}

void TForm1::btnSaveClick() {
  IFileDialog& dialog = FDesktop.SaveDialog();
  dialog.Filter = ProfileFilter;
  dialog.DefaultExt.clear();
  if (!dialog.Execute()) return;
  // Comes after the dialog, so cancelling changes nothing, and before the checks, which read the
  // working copy.
  StoreAction(FCurrentIndex);
  // A file this program could not load again is not written, and hotkeys that will not work
  // are said as Apply says them: the file is a profile FKeep may run.
  if (!ActionsHaveKeys() || !HotkeysAccepted()) return;
  // The save rewrites the start-up entry too.
  TakeFKeepHome();
  if (!ActionKeys->SaveToFile(dialog.FileName))
    ShowError(MsgSaveFailed, SaveFailedCaption);
  else
    ReportStartup();
}

void TForm1::btnLoadClick() {
  IFileDialog& dialog = FDesktop.OpenDialog();
  dialog.DefaultExt = ProfileExt;
  dialog.Filter = ProfileFilter;
  if (!dialog.Execute()) return;
  // The editor is not stored first, so unsaved edits of the shown action go with the old profile.
  // FUnreadProfile is untouched, so the next Apply still asks before it replaces a stored profile
  // that could not be read.
  if (LoadProfileFromFile(dialog.FileName)) FillActionList();
}

bool TForm1::LoadProfileFromFile(const std::string& fileName) {
  // Read aside and taken only whole: a file that is no profile, or does not load whole,
  // leaves the working copy, the editor and the General page as they were.
  std::string problem = ProfileFileProblem(fileName, ActionKeys->KeyPath);
  // A separate object with the same key path receives the load, so a failure halfway has nothing
  // to undo in ActionKeys.
  TActionKeys loaded(ActionKeys->KeyPath);
  if (problem.empty()) {
    try {
      // Salvaging only so that the reason names any damage, a missing key included.
      if (!loaded.LoadFromFile(fileName, TLoadRule::Salvage))
        problem =
            loaded.LastFailure.empty() ? "the profile could not be read whole" : loaded.LastFailure;
    } catch (const std::exception& e) {
      problem = e.what();
    }
  }
  if (!problem.empty()) {
    ShowError(ReadFailedText(fileName, problem));
    return false;
  }
  // From here on the file is accepted. The actions are held by shared pointers and outlive
  // `loaded`; the profile's own fields are copied one by one, so a field added to TActionKeys
  // needs a line here too.
  ActionKeys->Clear();
  for (int i = 0; i < loaded.Count(); ++i) ActionKeys->Add(loaded.Items(i));
  ActionKeys->TargetDir = loaded.TargetDir;
  ActionKeys->DefaultSound = loaded.DefaultSound;
  ActionKeys->Home = loaded.Home;
  ActionKeys->StartOnStartup = loaded.StartOnStartup;
  ActionKeys->ShowIconOnStartup = loaded.ShowIconOnStartup;
  // Covers just the General page: the list and FCurrentIndex still belong to the old actions until
  // the caller runs FillActionList.
  FillGeneralPage();
  return true;
}

void TForm1::btnRevertClick() {
  // Reads the stored profile again, which drops edits that were not applied. If its key is
  // missing, the working copy stays, and the list is filled from that.
  LoadDefaultProfile();
  FillActionList();
}

}  // namespace fkconfig
