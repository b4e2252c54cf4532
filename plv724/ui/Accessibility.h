// Keyboard and assistive-technology habits of a desktop program that the platform does not
// give a plain widget window by itself.
#pragma once

#include <QIcon>

class QPushButton;
class QWidget;

namespace ui {

// The application id under which the desktop knows the program (its menu entry and icon).
inline constexpr char kDesktopFileName[] = "org.qt418.PLV724";

// The main window reports itself as a window to assistive technology, not as a plain pane.
// Installs the accessibility factory once; safe to call again.
void ReportAsWindow(QWidget* window);

// Enter and Return press the button while it has the focus, as Space does. Buttons outside
// a dialog would otherwise ignore them; inside one they would press the default button.
void EnterPressesButton(QPushButton* button);

// The program's icon in every size it is drawn in, for the window and its boxes.
QIcon ProgramIcon();

}  // namespace ui
