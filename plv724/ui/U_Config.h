// TfrmConfig: the configuration dialog where the user picks the radio's COM port. Ports
// that cannot be opened show disabled buttons; Ok tests the chosen port before closing.
// Below the ten buttons, a list offers every other port the system has (COM11 and above).
#pragma once

#include <QDialog>
#include <array>

class QComboBox;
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

    // "Other port:" and its list of the ports above COM10; an entry's data is its number.
    QLabel* OtherPortLabel() const { return otherPortLabel_; }
    QComboBox* OtherPortList() const { return otherPort_; }

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;  // the close box and Escape: Cancel

private:
    void CheckPort(int n);
    // The list's entry of port n, added as stored when the system does not have it now.
    int OtherPortIndex(int n);
    void UncheckButtons();
    QWidget* mainWindow_;
    QLabel* otherPortLabel_ = nullptr;
    QComboBox* otherPort_ = nullptr;
};
