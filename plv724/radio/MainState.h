// The state that the main window keeps for the radio code: the flags, the key table and
// position, and the reply timer. The window owns one and lends it; nothing here is global.
#pragma once

#include <QObject>
#include <QTimer>
#include <string>

#include "plv724/firmware/KeyTable.h"

class TMainState : public QObject {
public:
    TMainState() {
        TimerCom.setSingleShot(false);
        // A coarse timer may fire up to 5 % early; a reply wait must never end before its time.
        TimerCom.setTimerType(Qt::PreciseTimer);
        QObject::connect(&TimerCom, &QTimer::timeout, this, [this] { TimerComTimer(); });
    }

    // The tick only raises the flag; the reception polls it.
    void TimerComTimer() {
        TimerCom.stop();
        timeoutFlag = true;
    }

    bool cancelFlag = false;    // Cancel was pressed (or Ctrl-C): the reception stops
    bool writeRunning = false;  // the write procedure runs: from WRITE to its end
    bool timeoutFlag = false;
    int keyPos = 0;
    firmware::KeySource key;  // the table for every pass: selection and each WRITE attempt
    QTimer TimerCom;

    int comPortNumber = 0;         // COMn of the radio
    std::string portDevice;        // when set, the radio's device itself instead of COMn's
    std::string productName;       // from the version block
    std::string settingsPath;      // productName + ".ini"
    std::string selectedFileName;  // bare name, relative to the current directory
};
