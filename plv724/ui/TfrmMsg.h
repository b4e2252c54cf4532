// The busy dialog of a write attempt: "Now writing..." and Cancel, on top, modeless.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TMainState;

class TfrmMsg : public QDialog {
public:
    // Places itself at the main window's left + 150, top + 150.
    TfrmMsg(QWidget* mainWindow, TMainState& state);

    void btnWCancelClick();

    // Escape and close requests end here: only the write procedure hides or destroys the
    // dialog, so that Cancel stays within reach while the main window is disabled.
    void reject() override {}

    QLabel* Label1 = nullptr;
    QPushButton* btnWCancel = nullptr;

private:
    TMainState& FState;
};
