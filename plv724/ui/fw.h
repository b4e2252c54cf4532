// TfrmMain: PLV724's one main window. The file list of the working folder, the selected
// file's preamble and checksum, the COM port, the hints and lamp, and WRITE.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plv724/radio/MainState.h"
#include "plv724/radio/RadioWindow.h"
#include "plv724/ui/StatusLamp.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TRadio;
class TfrmMsg;

namespace ui {
class TStringGrid;
}

class TfrmMain : public QWidget, public IRadioWindow {
public:
    // Builds the controls and runs FormCreate.
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    // Handlers. An error that escapes one is shown in the error report; the program goes on.
    void FormCreate();
    void btnReloadClick();
    void grdFileListClick();
    void btnBrowseClick();
    void btnWRITEClick();
    void btnCloseClick();
    void btnConfigClick();
    void TimerComTimer();
    // The window is a top-level window of its own and so has its own taskbar button.
    void SetTaskbarButton() {}

    TMainState& State() { return FState; }
    TRadio& Radio() { return *FRadio; }
    const QString& WorkingFolder() const { return FWorkingFolder; }
    // Told the new working folder after each successful Browse (the program remembers it).
    std::function<void(const QString& folder)> FolderChosen;

    // IRadioWindow
    int Left() const override;
    int Top() const override;
    void SetEnabled(bool enabled) override;
    void SetStatusLamp(int code) override;
    void SetLabel1(const std::string& text) override;
    void SetProgressVisible(bool visible) override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void SetProgressSmooth(bool smooth) override;
    void SetProgressBarColor(std::uint32_t colorRef) override;
    int ShowMessageAt(const std::string& msg, TMsgDlgType type, unsigned buttons, int x,
                      int y) override;
    void ShowErrorReport(const std::string& text) override;
    void CreateBusyDialog(const std::string& caption) override;
    void ShowBusyDialog() override;
    void HideBusyDialog() override;
    void DestroyBusyDialog() override;
    void ProcessMessages() override;

    TfrmMsg* BusyDialog() const { return FBusy.get(); }

    // The controls, by their names.
    QFrame* Panel1 = nullptr;
    ui::TStringGrid* grdFileList = nullptr;
    QPushButton* btnReload = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnConfig = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* btnWRITE = nullptr;
    QPushButton* btnClose = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QFrame* Panel7 = nullptr;
    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QFrame* StatusBar1 = nullptr;
    QLabel* StatusPanel0 = nullptr;  // the working folder
    QLabel* StatusPanel1 = nullptr;  // blank
    QLabel* imgGreen = nullptr;
    QLabel* imgRed = nullptr;
    QLabel* imgYellow = nullptr;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void CreateControls();
    void DoReload();
    void DoSelect();
    // WRITE: builds the image the write programs; one that differs from the selection's
    // shown checksum is shown instead of written.
    void WriteConfirmedImage();
    void ShowComPort();
    // Runs a handler step; an escaping error goes to the error report. False when one did.
    template <typename Step>
    bool Guarded(Step&& step);

    TMainState FState;
    std::unique_ptr<TRadio> FRadio;
    std::unique_ptr<TfrmMsg> FBusy;
    ui::StatusLamps FLamps;
    QString FWorkingFolder;
    std::optional<std::uint32_t> FShownSum;  // of the image whose checksum the selection shows
    // A range of one value (an image of one block) would make the bar a busy animation;
    // such a range is drawn as 0..1 and is full once its only position is reached.
    bool FProgressSingle = false;
};
