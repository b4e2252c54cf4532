// TfrmConfig: the configuration dialog where the user picks the radio's COM port. Ports
// that cannot be opened show disabled buttons; Ok tests the chosen port before closing.
#pragma once

#include <QDialog>
#include <array>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

class TfrmConfig : public QDialog {
public:
    // Runs FormCreate: scans COM1..COM10. mainWindow places the dialog and the error box.
    explicit TfrmConfig(QWidget* mainWindow);

    void FormCreate();
    void FormShow();
    void btnOkClick();
    void btnCancelClick();

    // Set by the caller before showing; the accepted choice afterwards.
    int ChosenPortNumber = 0;

    QLabel* Label1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    std::array<QRadioButton*, 10> rbtnCom{};  // rbtnCom[n - 1] is COMn
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;  // the close box and Escape: Cancel

private:
    void CheckPort(int n);
    QWidget* mainWindow_;
};
