// The program's modal boxes and its folder picker, behind one thin layer that tests can
// answer in advance (so a test never blocks on a modal box) and read back.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "plv724/radio/RadioWindow.h"

class QWidget;

namespace ui {

// The positioned message box: the kind's icon and title ("Warning", "Error", "Information",
// "Confirm"), buttons from mbOK | mbCancel, its top-left corner at X, Y (a negative
// coordinate is left to the box; both negative centre it). Returns mrOk, or mrCancel for
// Cancel, the close box and Escape.
int ShowMessageAt(const std::string& Msg, TMsgDlgType DlgType, unsigned Buttons, int X, int Y);

// The report of an error that escaped a handler: its text, the application title as
// caption, the error icon, one OK button.
void ShowErrorReport(const std::string& text);

// The folder picker of Browse: modal, starting at startFolder. Empty when cancelled.
std::optional<QString> SelectDirectory(QWidget* owner, const QString& title,
                                       const QString& startFolder);

namespace testhook {

struct ShownBox {
    std::string text;
    std::string title;
    TMsgDlgType type = TMsgDlgType::mtCustom;
    unsigned buttons = 0;
    int x = 0;
    int y = 0;
    int result = 0;
};

// From now on no box is shown: each one takes the next prepared answer (mrCancel when none
// is left) and is recorded. Leave restores real boxes and forgets everything.
void Enter();
void Leave();
void PushAnswer(int modalResult);
std::vector<ShownBox>& Shown();
// The folder picker's next answer (nullopt: cancelled).
void SetNextFolder(std::optional<QString> folder);
int FolderDialogsShown();

}  // namespace testhook

}  // namespace ui
