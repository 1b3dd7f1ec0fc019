// A file dialog's filter list (FileFilter.h) as Qt's file dialogs take it.
#pragma once

#include <QStringList>
#include <vector>

#include "FileFilter.h"

namespace fkui {

// Each entry as a Qt name filter, its patterns appended ("Name (p1 p2)"): Qt reads the
// patterns from the end of the name, and a dialog told to hide that part
// (QFileDialog::HideNameFilterDetails) shows each name as the list writes it.
QStringList NameFilters(const std::vector<TFileFilter>& filters);

}  // namespace fkui
