// The modal boxes and pickers of both programs. In test mode none of them opens: each takes the
// next answer a test queued and is recorded, and one that finds no answer queued is reported
// to the test's handler instead of blocking or being answered by a guess.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace dialogs {

enum class Icon { None, Information, Warning, Error, Question };

// Buttons of a message box, OR-ed; OK is the default button when present.
enum Button : unsigned { kOk = 1U << 0, kCancel = 1U << 1 };

// Cancel also for the close box and Escape, even on a box that has OK only.
enum class Answer { Ok, Cancel };

struct Message {
    QString text;  // plain text, never markup: it may quote a file's bytes or name
    QString caption;
    Icon icon = Icon::None;
    unsigned buttons = kOk;
    // The box's top-left corner on the screen. A coordinate left out is the box's own; with
    // both left out the box is centred over its parent, or on the screen when it has none.
    std::optional<int> left;
    std::optional<int> top;
    QWidget* parent = nullptr;
    // Plain text behind the box's details button: what happened and what to check. Empty: no
    // details button.
    QString detail;
};

Answer ShowMessage(const Message& message);

// Empty when cancelled.
std::optional<QString> PickFolder(QWidget* parent, const QString& title,
                                  const QString& startFolder);
std::optional<QString> PickFileToOpen(QWidget* parent, const QString& filter,
                                      const QString& defaultSuffix);

namespace testhook {

struct ShownMessage {
    QString text;
    QString caption;
    Icon icon = Icon::None;
    unsigned buttons = 0;
    std::optional<int> left;
    std::optional<int> top;
    Answer answer = Answer::Cancel;
    QString detail;
};

enum class PickerKind { Folder, FileToOpen };

struct ShownPicker {
    PickerKind kind = PickerKind::Folder;
    QString title;   // folder picker
    QString start;   // folder picker
    QString filter;  // file picker
    QString defaultSuffix;
    std::optional<QString> answer;
};

// Called with a description of a box or picker that found no answer queued; the box then
// answers Cancel. The default prints the description and aborts the process.
using UnansweredHandler = std::function<void(const QString& description)>;

// From Enter to Leave no box or picker opens. Enter and Leave forget every queued answer and
// every record.
void Enter(UnansweredHandler onUnanswered = {});
void Leave();
bool Active();

void QueueAnswer(Answer answer);
// A folder or file name for the next picker; nullopt: the user cancels it.
void QueuePick(std::optional<QString> name);
// Answers queued and not used yet.
std::size_t Pending();

const std::vector<ShownMessage>& Messages();
const std::vector<ShownPicker>& Pickers();

QString Describe(const ShownMessage& box);

}  // namespace testhook

}  // namespace dialogs
