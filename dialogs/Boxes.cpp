/*
 * Shows modal message boxes and pickers, or in test mode answers them from queues without opening
 * a window. ShowMessage and the two pickers first look at the one state behind Hook(): when it is
 * active, the request takes the front of a queue, is recorded with its answer and returns;
 * otherwise a Qt dialog runs until the user closes it. A test calls Enter first, queues answers in
 * the order the boxes will come, and reads the records before Leave, which drops them.
 */
#include "dialogs/Boxes.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>

namespace dialogs {

namespace {

// The GUI thread only, like every box.
struct HookState {
    bool active = false;
    testhook::UnansweredHandler onUnanswered;
    // Message boxes and pickers use separate queues, so only the order within each matters. Folder
    // and file pickers share `picks`; a nullopt in it is a queued cancel, unlike an empty queue,
    // which is a missing answer.
    std::deque<Answer> answers;
    std::deque<std::optional<QString>> picks;
    std::vector<testhook::ShownMessage> messages;
    std::vector<testhook::ShownPicker> pickers;
};

HookState& Hook() {
    static HookState state;
    return state;
}

// Returns only when a handler is set. The caller then goes on with the answer it started from,
// Cancel or nullopt.
void Unanswered(const QString& description) {
    HookState& hook = Hook();
    if (hook.onUnanswered) {
        hook.onUnanswered(description);
        return;
    }
    // A test that forgot to answer must not hang on a box nobody sees, nor pass on a guess.
    std::fprintf(stderr, "No answer queued for %s\n", description.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

// Both bits give "OK|Cancel"; no bits give an empty string.
QString ButtonsText(unsigned buttons) {
    QStringList names;
    if ((buttons & kOk) != 0)
        names << QStringLiteral("OK");
    if ((buttons & kCancel) != 0)
        names << QStringLiteral("Cancel");
    return names.join(QLatin1Char('|'));
}

QString Describe(const testhook::ShownPicker& picker) {
    if (picker.kind == testhook::PickerKind::Folder) {
        return QStringLiteral("the folder picker \"%1\" at \"%2\"").arg(picker.title, picker.start);
    }
    return QStringLiteral("the open-file picker \"%1\"").arg(picker.filter);
}

// Takes the picker by value, fills in its answer and stores a copy. A picker with no queued answer
// is recorded too, as cancelled, once the handler returns.
std::optional<QString> TakePick(testhook::ShownPicker picker) {
    HookState& hook = Hook();
    if (!hook.picks.empty()) {
        picker.answer = std::move(hook.picks.front());
        hook.picks.pop_front();
    } else {
        Unanswered(Describe(picker));
    }
    hook.pickers.push_back(picker);
    return picker.answer;
}

// The close box and Escape answer Cancel even when the box has only OK, which QMessageBox
// would otherwise count as a click on OK.
class TBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool closedWithoutButton = false;
    // Placed once its size is final, which QMessageBox settles only as it is shown.
    std::optional<int> left;
    std::optional<int> top;
    bool placeHere = false;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (placeHere)
            Place();
    }
    void closeEvent(QCloseEvent* event) override {
        closedWithoutButton = true;
        // Calls QDialog's handler and skips QMessageBox's own, which would treat a sole OK button
        // as the escape button and report it as clicked.
        QDialog::closeEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            closedWithoutButton = true;
            reject();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

private:
    // Works on the frame, title bar included, because move() places the frame. A missing
    // coordinate comes from centring: a 400 by 200 frame on a 1920 by 1080 area at the origin
    // centres at (760, 440), so with only left = 100 it goes to (100, 440).
    void Place() {
        QRect frame = frameGeometry();
        if (!left || !top) {
            QRect area;
            if (parentWidget() != nullptr) {
                area = parentWidget()->window()->frameGeometry();
            } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                area = screen->availableGeometry();
            }
            frame.moveCenter(area.center());
        }
        move(left.value_or(frame.x()), top.value_or(frame.y()));
    }
};

QMessageBox::Icon IconOf(Icon icon) {
    switch (icon) {
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Error:
            return QMessageBox::Critical;
        case Icon::Question:
            return QMessageBox::Question;
        case Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// The box owns the button, so the pointer is good only while the box lives.
QPushButton* AddButton(QMessageBox& box, const QString& text, QMessageBox::ButtonRole role) {
    QPushButton* button = box.addButton(text, role);
    button->setAccessibleName(text);
    return button;
}

Answer ShowRealBox(const Message& m) {
    TBox box(IconOf(m.icon), m.caption, m.text, QMessageBox::NoButton, m.parent);
    // The default format guesses and would render text that looks like HTML; the message may quote
    // a file's name or bytes.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = nullptr;
    if ((m.buttons & kOk) != 0)
        ok = AddButton(box, QStringLiteral("OK"), QMessageBox::AcceptRole);
    if ((m.buttons & kCancel) != 0) {
        box.setEscapeButton(AddButton(box, QStringLiteral("Cancel"), QMessageBox::RejectRole));
    }
    if (ok != nullptr)
        box.setDefaultButton(ok);
    // Plain already: a detailed text is never read as markup.
    if (!m.detail.isEmpty())
        box.setDetailedText(m.detail);
    // Over its parent the platform centres the box by itself; elsewhere it is placed here.
    box.left = m.left;
    box.top = m.top;
    box.placeHere = m.left || m.top || m.parent == nullptr;
    box.exec();
    // OK needs an actual click on that button, or its key press. With no OK bit in `buttons`, `ok`
    // stays null and the answer is Cancel.
    if (!box.closedWithoutButton && ok != nullptr && box.clickedButton() == ok)
        return Answer::Ok;
    return Answer::Cancel;
}

}  // namespace

Answer ShowMessage(const Message& message) {
    HookState& hook = Hook();
    if (!hook.active)
        return ShowRealBox(message);

    // Filled by position, so the order must follow the fields of ShownMessage. The answer starts
    // as Cancel and stays so if the queue is empty.
    testhook::ShownMessage shown{message.text, message.caption, message.icon,   message.buttons,
                                 message.left, message.top,     Answer::Cancel, message.detail};
    if (!hook.answers.empty()) {
        shown.answer = hook.answers.front();
        hook.answers.pop_front();
    } else {
        Unanswered(testhook::Describe(shown));
    }
    hook.messages.push_back(shown);
    return shown.answer;
}

std::optional<QString> PickFolder(QWidget* parent, const QString& title,
                                  const QString& startFolder) {
    if (Hook().active) {
        testhook::ShownPicker picker;
        picker.kind = testhook::PickerKind::Folder;
        picker.title = title;
        picker.start = startFolder;
        return TakePick(std::move(picker));
    }
    const QString chosen =
        QFileDialog::getExistingDirectory(parent, title, startFolder, QFileDialog::ShowDirsOnly);
    // Qt returns an empty string when the user cancels.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QString> PickFileToOpen(QWidget* parent, const QString& filter,
                                      const QString& defaultSuffix) {
    if (Hook().active) {
        testhook::ShownPicker picker;
        picker.kind = testhook::PickerKind::FileToOpen;
        picker.filter = filter;
        picker.defaultSuffix = defaultSuffix;
        return TakePick(std::move(picker));
    }
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // The list is a temporary; its first name is copied into the result before the list goes away.
    return dialog.selectedFiles().constFirst();
}

namespace testhook {

// Starts from a fresh state, so answers queued before Enter are lost and nothing carries over from
// an earlier test.
void Enter(UnansweredHandler onUnanswered) {
    Hook() = HookState{};
    Hook().active = true;
    Hook().onUnanswered = std::move(onUnanswered);
}

// The fresh state is inactive, so the next box is a real one.
void Leave() {
    Hook() = HookState{};
}

bool Active() {
    return Hook().active;
}

void QueueAnswer(Answer answer) {
    Hook().answers.push_back(answer);
}

void QueuePick(std::optional<QString> name) {
    Hook().picks.push_back(std::move(name));
}

// Adds both queues: two answers and one pick left give 3. A test can expect 0 at its end to prove
// that each queued box appeared.
std::size_t Pending() {
    return Hook().answers.size() + Hook().picks.size();
}

// Refers to the live list: later boxes add to it, and Enter or Leave empties it. Copy it to keep
// it longer.
const std::vector<ShownMessage>& Messages() {
    return Hook().messages;
}

const std::vector<ShownPicker>& Pickers() {
    return Hook().pickers;
}

QString Describe(const ShownMessage& box) {
    return QStringLiteral("the message box \"%1\" (caption \"%2\", buttons %3)")
        .arg(box.text, box.caption, ButtonsText(box.buttons));
}

}  // namespace testhook

}  // namespace dialogs
