// What the radio code may do to the main window. The window implements it; tests and
// benchmarks can implement it without widgets.
#pragma once

#include <cstdint>
#include <string>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned { mbOK = 1u << 0, mbCancel = 1u << 1 };
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

constexpr int kLampGreen = 5;
constexpr int kLampRed = 2;
constexpr int kLampYellow = 4;

class IRadioWindow {
public:
    virtual ~IRadioWindow() = default;

    virtual int Left() const = 0;  // screen position of the main window
    virtual int Top() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetStatusLamp(int code) = 0;
    virtual void SetLabel1(const std::string& text) = 0;  // CR LF between lines

    virtual void SetProgressVisible(bool visible) = 0;
    virtual void SetProgressRange(int minimum, int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void SetProgressSmooth(bool smooth) = 0;
    virtual void SetProgressBarColor(std::uint32_t colorRef) = 0;  // 0x00BBGGRR

    // Modal box; returns mrOk or mrCancel (also for the close box).
    virtual int ShowMessageAt(const std::string& msg, TMsgDlgType type, unsigned buttons, int x,
                              int y) = 0;
    // The error report of an error that escaped a handler: its text, the application title.
    virtual void ShowErrorReport(const std::string& text) = 0;

    // The busy dialog of one attempt (placed at the window's left + 150, top + 150).
    virtual void CreateBusyDialog(const std::string& caption) = 0;
    virtual void ShowBusyDialog() = 0;
    virtual void HideBusyDialog() = 0;
    virtual void DestroyBusyDialog() = 0;

    // Lets the application process its waiting events (painting, timer, Cancel).
    virtual void ProcessMessages() = 0;
};
