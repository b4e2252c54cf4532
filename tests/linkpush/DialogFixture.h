// The updater dialog on the offscreen platform, its COM1 and COM2 on test lines, and every box
// answered in advance.
#pragma once

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <memory>

#include "linkpush/UpdaterDlg.h"
#include "platform/SerialPort.h"
#include "tests/dialogs/AnsweredBoxes.h"
#include "tests/linkpush/QtSupport.h"
#include "tests/linkpush/TestLine.h"

namespace linkpush::testing {

using dialogtest::ShownTexts;

inline QString AccessibleName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        UnmapAllComPorts();
        ASSERT_TRUE(lineA.Open()) << lineA.ErrorText();
        ASSERT_TRUE(lineB.Open()) << lineB.ErrorText();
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
    // Until attached, their ports cannot be opened.
    TestLine lineA{1};
    TestLine lineB{2};
    std::unique_ptr<CUpdaterDlg> dialog;
};

}  // namespace linkpush::testing
