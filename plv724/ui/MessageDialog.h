// PLV724's boxes and folder picker: its kinds, titles and places over the shared dialogs room
// (whose test hook answers them in tests).
#pragma once

#include <QString>
#include <optional>
#include <string>

class QWidget;

// The message dialog's vocabulary: the kind sets the icon and the title.
enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned { mbOK = 1u << 0, mbCancel = 1u << 1 };
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

namespace ui {

// The positioned message box: the kind's icon and title ("Warning", "Error", "Information",
// "Confirm"), buttons from mbOK | mbCancel, its top-left corner at X, Y (a negative
// coordinate is left to the box; both negative centre it). Returns mrOk, or mrCancel for
// Cancel, the close box and Escape. A Detail goes behind the box's details button.
int ShowMessageAt(const std::string& Msg, TMsgDlgType DlgType, unsigned Buttons, int X, int Y,
                  const std::string& Detail = {});

// The report of an error that escaped a handler: its text, the application title as
// caption, the error icon, one OK button.
void ShowErrorReport(const std::string& text);

// The folder picker of Browse: modal, starting at startFolder. Empty when cancelled.
std::optional<QString> SelectDirectory(QWidget* owner, const QString& title,
                                       const QString& startFolder);

}  // namespace ui
