// Test mode of the dialogs room for the life of one test: a box or picker that finds no answer
// queued fails the test, naming it, and is then cancelled.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <vector>

#include "dialogs/Boxes.h"

namespace dialogtest {

// Enters test mode afresh; for a test that showed a real box in the middle.
inline void EnterTestMode() {
    dialogs::testhook::Enter([](const QString& what) {
        ADD_FAILURE() << "No answer queued for " << what.toStdString();
    });
}

class AnsweredBoxes {
public:
    AnsweredBoxes() { EnterTestMode(); }
    ~AnsweredBoxes() {
        EXPECT_EQ(Pending(), 0U) << "answers were queued for boxes or pickers that never came";
        dialogs::testhook::Leave();
    }
    AnsweredBoxes(const AnsweredBoxes&) = delete;
    AnsweredBoxes& operator=(const AnsweredBoxes&) = delete;

    // What the user does at the next message boxes, in order.
    void Answer(dialogs::Answer answer, int times = 1) {
        for (int i = 0; i < times; ++i)
            dialogs::testhook::QueueAnswer(answer);
    }
    // The name the user picks at the next picker; nullopt: Cancel.
    void Pick(std::optional<QString> name) { dialogs::testhook::QueuePick(std::move(name)); }

    const std::vector<dialogs::testhook::ShownMessage>& Shown() const {
        return dialogs::testhook::Messages();
    }
    const std::vector<dialogs::testhook::ShownPicker>& Pickers() const {
        return dialogs::testhook::Pickers();
    }
    std::size_t Pending() const { return dialogs::testhook::Pending(); }
};

inline QStringList ShownTexts() {
    QStringList texts;
    for (const auto& box : dialogs::testhook::Messages())
        texts << box.text;
    return texts;
}

}  // namespace dialogtest

// Failure messages name the box instead of its bytes.
namespace dialogs {
inline void PrintTo(Answer answer, std::ostream* os) {
    *os << (answer == Answer::Ok ? "Ok" : "Cancel");
}
inline void PrintTo(Icon icon, std::ostream* os) {
    static const char* const names[] = {"None", "Information", "Warning", "Error", "Question"};
    *os << names[static_cast<int>(icon)];
}
}  // namespace dialogs
