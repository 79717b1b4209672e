// The pictures of the main window, drawn here: the image strip of the
// toolbar and the menus (bitmap 129: 16 x 15 images in 16 colours, light
// grey 192, 192, 192 transparent) and the program's icon (icon 107). GUI
// thread.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace marovane {

// The strip, images side by side, light grey where nothing is drawn.
QImage ImageStrip();
// One image of the strip with its light grey transparent; a null pixmap
// outside the strip.
QPixmap StripImage(int index);
// Icon 107, at 16 and 32 pixels.
QIcon ProgramIcon();

}  // namespace marovane
