// TfrmMain: PLV724's one main window. The file list of the working folder, the selected
// file's preamble and checksum, the COM port, the hints and lamp, and WRITE.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plv724/app/Settings.h"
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
    // Builds the controls and runs FormCreate; `probedPort` says whether a port that the
    // start-up finds by probing is written to the settings file.
    explicit TfrmMain(QWidget* parent = nullptr, app::ProbedPort probedPort = app::ProbedPort::Save);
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

    TMainState& State() { return state_; }
    TRadio& Radio() { return *radio_; }
    const QString& WorkingFolder() const { return workingFolder_; }
    // Told the new working folder after each successful Browse (the program remembers it).
    std::function<void(const QString& folder)> FolderChosen;

    // IRadioWindow: what the write procedure tells the window, turned into the lamp, Label1,
    // the progress bar, the busy dialog and the boxes.
    bool ShowMessage(TRadioMessage kind, const std::string& text) override;
    // The box as ever, with the reason behind its details button.
    bool ShowMessageWithReason(TRadioMessage kind, const std::string& text,
                               const TExplanation& why) override;
    void ProcessMessages() override;
    void WriteBegins() override;
    void WriteEnds() override;
    void SetStatus(TRadioStatus status) override;
    void SetStepText(const std::string& text) override;
    void SetProgress(int done, int total) override;
    void HideProgress() override;
    void SetTimeLeft(std::optional<platform::Micros> left) override;
    void SlowReplies(const TSlowReplies& slow) override;
    void LatencyTimerHigh(const TLatencyTimerHigh& high) override;
    void BusyBegins(const std::string& caption) override;
    void BusyEnds() override;
    void ShowErrorReport(const std::string& text) override;

    // The status bar's lamp: 5 green, 2 red, 4 yellow; any other code changes nothing.
    void SetStatusLamp(int code);

    TfrmMsg* BusyDialog() const { return busy_.get(); }
    // Beside the progress bar while blocks are sent: the time left, and what the adapter
    // costs. Shown in Panel7 where the write leaves it empty, hidden when the attempt ends.
    QLabel* TimeLeftLabel() const { return timeLeft_; }
    QLabel* AdapterNoteLabel() const { return adapterNote_; }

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
    void CreateFileControls();
    void CreateLabels();
    void CreateActionButtons();
    void CreateMemoAndMessages();
    void CreateWriteNotes();
    void ShowAdapterNote(const QString& text);
    void HideWriteNotes();
    void CreateStatusBar();
    void ConnectControls();
    void CentreOnScreen();
    void DoReload();
    void DoSelect();
    // WRITE: builds the image the write programs; one that differs from the selection's
    // shown checksum is shown instead of written.
    void WriteConfirmedImage();
    void ShowComPort();
    void SetLabel1(const std::string& text);
    void DestroyBusyDialog();
    // Runs a handler step; an escaping error goes to the error report. False when one did.
    template <typename Step>
    bool Guarded(Step&& step);

    TMainState state_;
    std::unique_ptr<TRadio> radio_;
    std::unique_ptr<TfrmMsg> busy_;
    QLabel* timeLeft_ = nullptr;
    QLabel* adapterNote_ = nullptr;
    ui::StatusLamps lamps_;
    QString workingFolder_;
    std::optional<std::uint32_t> shownSum_;  // of the image whose checksum the selection shows
    app::ProbedPort probedPort_;
};
