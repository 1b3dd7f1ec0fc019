// The program's camera: FKeep's tray icon (red stopped, green started) and the
// configuration program's window icon (green).
#pragma once

#include <QImage>

namespace fkui {

// The icon drawing: 32 by 32 pixels in the 16 standard colours (plus transparency).
QImage TrayGlyph(bool started);

}  // namespace fkui
