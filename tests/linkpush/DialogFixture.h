// The updater dialog on the offscreen platform, its COM ports on pseudo-terminals, and every box
// answered in advance.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "linkpush/UpdaterDlg.h"
#include "platform/SerialPort.h"
#include "tests/dialogs/AnsweredBoxes.h"
#include "tests/linkpush/QtSupport.h"
#include "tools/simcore/Pty.h"

namespace linkpush::testing {

using dialogtest::ShownTexts;

// What the PC has sent to the unit so far.
inline std::vector<std::uint8_t> DrainMaster(simcore::Pty& pty) {
    std::vector<std::uint8_t> all;
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
        if (n <= 0) {
            return all;
        }
        all.insert(all.end(), buf, buf + n);
    }
}

inline void SendFromUnit(simcore::Pty& pty, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(pty.masterFd(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
}

// Whether a port's device is free again (the updater closed it).
inline bool DeviceIsFree(const std::string& device) {
    auto probe = platform::createSerialPort();
    return probe->open(device);
}

inline QString AccessibleName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        UnmapAllComPorts();
        ASSERT_TRUE(ptyA.open()) << ptyA.errorText();
        ASSERT_TRUE(ptyB.open()) << ptyB.errorText();
    }
    void TearDown() override {
        dialog.reset();
        UnmapAllComPorts();
    }

    void MakeDialog(TransferTimings timings = {}) {
        dialog = std::make_unique<CUpdaterDlg>(nullptr, platform::createSerialPort, timings);
        dialog->show();
    }

    // Every box the updater shows has one button; a test says when it expects one.
    void ExpectBoxes(int count) { boxes.Answer(dialogs::Answer::Ok, count); }

    dialogtest::AnsweredBoxes boxes;
    simcore::Pty ptyA;
    simcore::Pty ptyB;
    std::unique_ptr<CUpdaterDlg> dialog;
};

}  // namespace linkpush::testing
