// The dialog runner FKeep's boxes and dialogs go through, and what it needs of the desktop:
// Qt's own X connection and the time of the user's last input; on it, the question box with
// buttons of its own that both programs ask.
#pragma once

#include <QString>
#include <cstddef>

#include "Question.h"

class QDialog;
class QMessageBox;
class QWidget;
struct xcb_connection_t;

namespace fkui {

// Qt's own X connection; null when the application does not run on X11.
xcb_connection_t* XConnection();

// Starts noting the time of the user's key and button events, hotkey presses included
// (Qt's own record of it misses the presses the hotkey filter takes): a dialog that follows
// asks the window manager for the foreground with that time. Call after the hotkeys are
// set up, so this filter sees the events first; once per application is enough.
void WatchUserInput();

// Runs a dialog of this program modally, as desktops expect a dialog to behave: a dialog
// window (transient for the program's window group, no maximise button where its size is
// fixed), in front of other windows, without a task-bar or pager entry, brought to the
// foreground with the user's last input time (focus-stealing prevention lets it through),
// and modal to its own windows only, so the tray menu still opens meanwhile. Returns the
// dialog's result.
int RunDialog(QDialog& dialog);

// The narrowest width a message box may have for the window manager to show `caption`
// in full: the caption in a bold desktop font plus the title bar's icon and buttons.
int CaptionFitWidth(const QWidget& box, const QString& caption);

// Keeps a message box at least CaptionFitWidth wide: QMessageBox sizes itself to its text,
// so a short text's box would cut its own caption.
void FitCaption(QMessageBox& box);

// Asks `question` in a message box run by RunDialog, so it is modal to the program's window
// it was asked from (the configuration form, the preview editor). Returns the position of
// the button chosen: Default for Enter, Escape for Escape and the window's close button.
// Throws std::invalid_argument, showing nothing, when QuestionProblem names a problem.
size_t AskQuestion(const TQuestion& question);

}  // namespace fkui
