// A window for the radio code without widgets: it records what the radio code did to it and
// answers the message boxes from a prepared list.
#pragma once

#include <QCoreApplication>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "plv724/radio/RadioWindow.h"

struct ShownBox {
    std::string text;
    TMsgDlgType type;
    unsigned buttons;
    int x;
    int y;
};

class TestWindow : public IRadioWindow {
public:
    int Left() const override { return left; }
    int Top() const override { return top; }
    void SetEnabled(bool on) override {
        enabled = on;
        events.push_back(on ? "enabled" : "disabled");
    }
    void SetStatusLamp(int code) override {
        lamp = code;
        events.push_back("lamp " + std::to_string(code));
    }
    void SetLabel1(const std::string& text) override { label1 = text; }

    void SetProgressVisible(bool visible) override { progressVisible = visible; }
    void SetProgressRange(int minimum, int maximum) override {
        progressMin = minimum;
        progressMax = maximum;
    }
    void SetProgressPosition(int position) override {
        progressPosition = position;
        if (onProgress)
            onProgress(position);
    }
    void SetProgressSmooth(bool smooth) override { progressSmooth = smooth; }
    void SetProgressBarColor(std::uint32_t colorRef) override { progressColor = colorRef; }

    int ShowMessageAt(const std::string& msg, TMsgDlgType type, unsigned buttons, int x,
                      int y) override {
        boxes.push_back({msg, type, buttons, x, y});
        events.push_back("box " + msg);
        if (onBox)
            onBox(boxes.back());
        if (answers.empty())
            return mrCancel;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ShowErrorReport(const std::string& text) override {
        errorReports.push_back(text);
        events.push_back("error report");
        if (onErrorReport)
            onErrorReport(text);
    }

    void CreateBusyDialog(const std::string& caption) override {
        ++busyCreated;
        busyCaption = caption;
        busyExists = true;
        busyVisible = false;
    }
    void ShowBusyDialog() override { busyVisible = true; }
    void HideBusyDialog() override { busyVisible = false; }
    void DestroyBusyDialog() override {
        busyExists = false;
        busyVisible = false;
    }

    void ProcessMessages() override {
        QCoreApplication::processEvents();
        if (onProcessMessages)
            onProcessMessages();
    }

    int left = 100;
    int top = 80;
    bool enabled = true;
    int lamp = kLampGreen;
    std::string label1;
    bool progressVisible = false;
    int progressMin = -1;
    int progressMax = -1;
    int progressPosition = -1;
    bool progressSmooth = true;
    std::uint32_t progressColor = 0;
    std::vector<ShownBox> boxes;
    std::deque<int> answers;
    std::vector<std::string> errorReports;
    std::vector<std::string> events;
    int busyCreated = 0;
    std::string busyCaption;
    bool busyExists = false;
    bool busyVisible = false;

    std::function<void()> onProcessMessages;
    std::function<void(int)> onProgress;
    std::function<void(const ShownBox&)> onBox;
    std::function<void(const std::string&)> onErrorReport;
};
