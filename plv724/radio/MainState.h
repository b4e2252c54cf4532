// The state that the main window keeps for the radio code: the flags, the key position and
// the reply timer. The window owns one and lends it; nothing here is global.
#pragma once

#include <QObject>
#include <QTimer>
#include <string>

class TMainState : public QObject {
public:
    TMainState() {
        TimerCom.setSingleShot(false);
        QObject::connect(&TimerCom, &QTimer::timeout, this, [this] { TimerComTimer(); });
    }

    // The tick only raises the flag; the reception polls it.
    void TimerComTimer() {
        TimerCom.stop();
        timeoutFlag = true;
    }

    bool cancelFlag = false;
    bool timeoutFlag = false;
    int keyPos = 0;
    QTimer TimerCom;

    int comPortNumber = 0;         // COMn of the radio
    std::string portDevice;        // when set, the radio's device itself instead of COMn's
    std::string productName;       // from the version block
    std::string settingsPath;      // productName + ".ini"
    std::string selectedFileName;  // bare name, relative to the current directory
};
