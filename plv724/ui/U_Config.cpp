#include "plv724/ui/U_Config.h"

#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStandardItemModel>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ComPortMap.h"
#include "platform/PortInfo.h"
#include "platform/PortStatus.h"
#include "plv724/app/Strings.h"
#include "plv724/radio/RadioWindow.h"
#include "plv724/serial/dc_RsDrv.h"
#include "plv724/ui/Accessibility.h"
#include "plv724/ui/MessageDialog.h"

namespace {

constexpr int kClientWidth = 368;   // pixels
constexpr int kClientHeight = 223;  // pixels
constexpr int kBoxOffset = 150;     // pixels right of and below the main window's corner
constexpr int kPortCount = platform::kComPortCount;  // COM1 to COM10, buttons 1 to 10

// The row of the other ports, 8 pixels below the group box (which ends at 209): the dialog
// grows downward by it and keeps its margin below.
constexpr int kOtherRowTop = 217;    // pixels
constexpr int kOtherRowHeight = 22;  // pixels
constexpr int kGrownHeight = kClientHeight + 8 + kOtherRowHeight;

std::string PortName(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%d", "COM", n);
    return name;
}

// "COM3: cannot open /dev/ttyUSB1: busy, another program holds it (process 812 (minicom))",
// with the system's own words added where the reason does not already hold them.
std::string ReasonText(int n, const TCRsDrv& driver) {
    const platform::PortError& e = driver.PortError();
    const std::string name = PortName(n) + ": ";
    const std::string& reason = e.text.empty() ? driver.ErrorText() : e.text;
    std::string text = reason.rfind(name, 0) == 0 ? reason : name + reason;
    if (!e.systemText.empty() && e.text.find(e.systemText) == std::string::npos)
        text += " (" + e.systemText + ")";
    return text;
}

// The scan's words for a port: "COM3: /dev/ttyUSB0 (the 1st serial device present)", why it does
// not open, and what stands behind it where the system tells.
QString PortTip(const platform::PortStatus& status) {
    std::string tip = platform::portStatusText(status);
    // Said of a port that is there: one that opens, or that is held or forbidden.
    if (status.opens || status.kind == platform::PortKind::Busy ||
        status.kind == platform::PortKind::NoPermission)
        tip += "\n" + platform::DescribePort(platform::QueryPortInfo(status.device));
    return app::ToQ(tip);
}

}  // namespace

TfrmConfig::TfrmConfig(QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      mainWindow_(mainWindow) {
    setWindowTitle(QStringLiteral("Configuration"));
    setFixedSize(kClientWidth, kGrownHeight);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    Label1 = new QLabel(QStringLiteral("Select COM Port"), this);
    // Wider than drawn (78): Windows lays "Select COM Port" out at up to 83 pixels in the faces
    // that stand in for Tahoma.
    Label1->setGeometry(12, 12, 100, 13);

    GroupBox1 = new QGroupBox(QStringLiteral("COM Port"), this);
    GroupBox1->setGeometry(12, 32, 245, 177);
    GroupBox1->setAccessibleName(GroupBox1->title());
    static const char* const kCaptions[kPortCount] = {"COM&1", "COM&2", "COM&3", "COM&4", "COM&5",
                                                      "COM&6", "COM&7", "COM&8", "COM&9", "COM1&0"};
    static const int kRowsY[5] = {32, 60, 88, 114, 140};
    for (int i = 0; i < kPortCount; ++i) {
        auto* button = new QRadioButton(QString::fromLatin1(kCaptions[i]), GroupBox1);
        button->setGeometry(i < 5 ? 12 : 120, kRowsY[i % 5], 80, 17);
        button->setAccessibleName(QString::fromLatin1(kCaptions[i]).remove(u'&'));
        rbtnCom[static_cast<std::size_t>(i)] = button;
        // One choice in the dialog: a checked button clears the other-port list.
        connect(button, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                otherPort_->setCurrentIndex(-1);
        });
    }

    otherPortLabel_ = new QLabel(QStringLiteral("Other &port:"), this);
    otherPortLabel_->setGeometry(12, kOtherRowTop + 4, 72, 13);
    otherPortLabel_->setAccessibleName(QStringLiteral("Other port"));
    otherPort_ = new QComboBox(this);
    otherPort_->setGeometry(90, kOtherRowTop, 167, kOtherRowHeight);
    otherPort_->setAccessibleName(QStringLiteral("Other port"));
    otherPortLabel_->setBuddy(otherPort_);
    connect(otherPort_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            UncheckButtons();
    });
    connect(otherPort_, &QComboBox::currentIndexChanged, this, [this](int index) {
        otherPort_->setToolTip(index >= 0 ? otherPort_->itemData(index, Qt::ToolTipRole).toString()
                                          : QString());
    });

    btnOk = new QPushButton(QStringLiteral("&Ok"), this);
    btnOk->setGeometry(276, 136, 75, 25);
    btnOk->setAccessibleName(QStringLiteral("Ok"));
    btnOk->setAutoDefault(false);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setGeometry(276, 180, 75, 25);
    btnCancel->setAccessibleName(QStringLiteral("Cancel"));
    btnCancel->setAutoDefault(false);
    // No default button: Enter presses the focused one only.
    ui::EnterPressesButton(btnOk);
    ui::EnterPressesButton(btnCancel);
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    // Centred over the main window.
    if (mainWindow != nullptr) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(mainWindow->geometry().center());
        move(frame.topLeft());
    }
    FormCreate();
}

void TfrmConfig::FormCreate() {
    // Each port is opened and closed again at once; a port that another program holds, or
    // that does not exist, cannot be chosen.
    const std::vector<platform::ComPortEntry> entries = platform::comPortsPresent();
    const std::vector<platform::PortStatus> ports = platform::checkComPorts(entries);
    for (int n = 1; n <= kPortCount; ++n) {
        const platform::PortStatus& status = ports[static_cast<std::size_t>(n - 1)];

        QRadioButton* button = rbtnCom[static_cast<std::size_t>(n - 1)];
        button->setEnabled(status.opens);
        button->setToolTip(PortTip(status));
    }
    otherPort_->clear();
    auto* model = qobject_cast<QStandardItemModel*>(otherPort_->model());
    for (std::size_t i = kPortCount; i < entries.size(); ++i) {
        const platform::ComPortEntry& e = entries[i];
        const QString name = app::ToQ(e.name);
        otherPort_->addItem(e.friendlyName.empty() ? name : name + ": " + app::ToQ(e.friendlyName),
                            e.number);
        const int index = otherPort_->count() - 1;
        otherPort_->setItemData(index, PortTip(ports[i]), Qt::ToolTipRole);
        if (model != nullptr)
            model->item(index)->setEnabled(ports[i].opens);
    }
    otherPort_->setCurrentIndex(-1);
}

int TfrmConfig::OtherPortIndex(int n) {
    const int found = otherPort_->findData(n);
    if (found >= 0)
        return found;
    // Kept as stored: the adapter may be unplugged for now, and the choice is not lost.
    const platform::PortStatus status = platform::checkPort(PortName(n));
    otherPort_->addItem(app::ToQ(PortName(n)), n);
    const int index = otherPort_->count() - 1;
    otherPort_->setItemData(index, PortTip(status), Qt::ToolTipRole);
    if (auto* model = qobject_cast<QStandardItemModel*>(otherPort_->model()))
        model->item(index)->setEnabled(status.opens);
    return index;
}

void TfrmConfig::UncheckButtons() {
    for (QRadioButton* button : rbtnCom) {
        if (!button->isChecked())
            continue;
        // Exclusive buttons cannot be unchecked by themselves.
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
}

void TfrmConfig::CheckPort(int n) {
    if (n > kPortCount) {
        const int index = OtherPortIndex(n);
        otherPort_->setCurrentIndex(index);
        otherPort_->setToolTip(otherPort_->itemData(index, Qt::ToolTipRole).toString());
        UncheckButtons();
        return;
    }
    const int index = n >= 2 ? n - 1 : 0;
    rbtnCom[static_cast<std::size_t>(index)]->setChecked(true);
}

void TfrmConfig::FormShow() { CheckPort(ChosenPortNumber); }

void TfrmConfig::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (!e->spontaneous()) FormShow();
}

void TfrmConfig::btnOkClick() {
    const int previous = ChosenPortNumber;
    ChosenPortNumber = 1;
    bool buttonChecked = false;
    for (QRadioButton* button : rbtnCom)
        buttonChecked = buttonChecked || button->isChecked();
    for (int n = 2; n <= kPortCount; ++n) {
        if (rbtnCom[static_cast<std::size_t>(n - 1)]->isChecked()) {
            ChosenPortNumber = n;
            break;
        }
    }
    const int other = otherPort_->currentIndex();
    if (!buttonChecked && other >= 0)
        ChosenPortNumber = otherPort_->itemData(other).toInt();
    TCRsDrv driver;
    if (driver.Open(PortName(ChosenPortNumber)) != 0) {
        // The box says only that the port failed; its button or entry keeps the system's
        // reason, which may be newer than the scan's (the port vanished or was taken since).
        const QString reason = app::ToQ(ReasonText(ChosenPortNumber, driver));
        if (ChosenPortNumber > kPortCount) {
            otherPort_->setItemData(other, reason, Qt::ToolTipRole);
            otherPort_->setToolTip(reason);
        } else {
            rbtnCom[static_cast<std::size_t>(ChosenPortNumber >= 1 ? ChosenPortNumber - 1 : 0)]
                ->setToolTip(reason);
        }
        const QPoint corner = mainWindow_ != nullptr ? QPoint(mainWindow_->x(), mainWindow_->y()) : QPoint(0, 0);
        ui::ShowMessageAt(app::kProblemOnComPort, TMsgDlgType::mtError, mbOK,
                          corner.x() + kBoxOffset, corner.y() + kBoxOffset);
        ChosenPortNumber = previous;
        CheckPort(previous);
    } else {
        done(mrOk);
    }
    driver.Close();
}

void TfrmConfig::btnCancelClick() { done(mrCancel); }

void TfrmConfig::reject() { btnCancelClick(); }
