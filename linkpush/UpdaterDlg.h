// The Tarn updater dialog: the port list, Update, the progress with its percent, End.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <memory>
#include <optional>

#include "linkpush/PortLink.h"
#include "linkpush/TarnTransfer.h"

class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;

namespace linkpush {

// The about item's command, as the window system's menu knows it.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

namespace text {
inline const QString kCaption = QStringLiteral("Linkpush");
inline const QString kEnd = QStringLiteral("End");
inline const QString kUpdate = QStringLiteral("Update");
inline const QString kComSelect = QStringLiteral("COM Select");
// Four blanks after the unit's name, eighteen after the version: the title box centres it so.
inline const QString kTitle = QStringLiteral("Tarn    V3.01                  Orvane Signal");
inline const QString kPercentStart = QStringLiteral("0");
inline const QString kPercentSign = QStringLiteral("%");
inline const QString kPortUnusable = QStringLiteral("ＣＯＭポートは使えません");
inline const QString kAboutItem = QStringLiteral("Linkpush のﾊﾞｰｼﾞｮﾝ情報(&A)...");
inline const QString kAboutCaption = QStringLiteral("Linkpushのﾊﾞｰｼﾞｮﾝ情報");
inline const QString kAboutText = QStringLiteral("Linkpush Version 1.0");
inline const QString kOk = QStringLiteral("OK");
inline const QString kFileFilter = QStringLiteral("out file (*.out)");
inline const QString kFileSuffix = QStringLiteral("out");
}  // namespace text

// The application id under which the desktop knows the program (its menu entry and icon).
inline const QString kDesktopFileName = QStringLiteral("org.qt418.Linkpush");

// The dialog's font: 9 point "ＭＳ Ｐゴシック", or the proportional Gothic the system has.
QFont DialogFont();
// Dialog units to pixels for a font, as the window system lays out dialog templates.
QRect DialogUnitsToPixels(const QFont& font, int x, int y, int width, int height);
QIcon ProgramIcon();
// The caption of the updater's message boxes on this platform.
QString MessageCaption();

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

class CUpdaterDlg : public QDialog, private TransferView {
    Q_OBJECT
public:
    explicit CUpdaterDlg(QWidget* parent = nullptr,
                         PortFactory portFactory = platform::createSerialPort,
                         TransferTimings timings = {}, platform::ProtocolTrace* trace = nullptr);
    ~CUpdaterDlg() override;

    bool OpenPort(int portIndex);
    void OnSelchangePort();
    void OnUpdateButton();
    void OnOK();
    void OnSysCommand(unsigned commandId);

    // The about item: on the window's system menu where the platform offers one, else here.
    QMenu* SystemMenu() const { return m_sysMenu; }
    QPushButton* EndButton() const { return m_endButton; }
    QPushButton* UpdateButton() const { return m_updateButton; }
    QComboBox* PortList() const { return m_portList; }
    QProgressBar* Progress() const { return m_progress; }
    QLabel* PercentText() const { return m_percentText; }
    QLabel* TitleText() const { return m_title; }
    // Beside the percent: the time left of a running transfer; hidden while there is none.
    QLabel* TimeLeftLabel() const { return timeLeft_; }
    // The slow adapter with its cost, in the dialog's empty middle; hidden until one is found.
    QLabel* SlowLineLabel() const { return slowLine_; }
    int PortIndex() const { return m_portIndex; }
    bool PortOpen() const { return m_link.IsOpen(); }
    const TarnTransfer& Transfer() const { return *m_transfer; }

public slots:
    void done(int result) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
    void BuildControls();
    void OnInitDialog();
    // End and every other way out: the reader stopped and joined, the port closed.
    void Shutdown();

    void SetProgress(int percent) override;
    void SetPercentText(const QString& text) override;
    void ShowMessage(const QString& text) override;
    void ShowFailure(const QString& text, const QString& reason) override;
    void SetTimeLeft(std::optional<platform::Micros> left) override;
    void ShowSlowLine(const SlowLine& slow) override;

    QLabel* m_percentText = nullptr;
    QProgressBar* m_progress = nullptr;
    int m_portIndex = 0;
    QComboBox* m_portList = nullptr;
    QPushButton* m_endButton = nullptr;
    QPushButton* m_updateButton = nullptr;
    QLabel* m_title = nullptr;
    QMenu* m_sysMenu = nullptr;
    QLabel* timeLeft_ = nullptr;
    QLabel* slowLine_ = nullptr;

    PortLink m_link;
    std::unique_ptr<TarnTransfer> m_transfer;
    bool m_shutDown = false;
};

}  // namespace linkpush
