// The About dialog ("About Marovane", resource 103): the program's icon,
// its name and line in bold (controls 1082 and 1083), and the credits
// (control 1081); OK, Escape or the close button end it. GUI thread.
#pragma once

class QDialog;
class QWidget;

namespace marovane {

// The dialog, not yet shown; the caller owns it.
QDialog* MakeAboutDialog(QWidget* parent);
// Modal.
void ShowAboutDialog(QWidget* parent);

}  // namespace marovane
