#include "plv724/ui/MessageDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <deque>

#include "plv724/app/Strings.h"

namespace ui {

namespace {

struct TestState {
    bool active = false;
    std::deque<int> answers;
    std::vector<testhook::ShownBox> shown;
    std::optional<QString> nextFolder;
    int foldersShown = 0;
};

TestState& Hook() {
    static TestState state;
    return state;
}

// The close box and Escape answer Cancel even when the box has only OK, which QMessageBox
// would otherwise count as a click on OK.
class TPositionedBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool closedWithoutButton = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        closedWithoutButton = true;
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
};

QString TitleOf(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning: return QString::fromLatin1(kTitleWarning);
    case TMsgDlgType::mtError: return QString::fromLatin1(kTitleError);
    case TMsgDlgType::mtInformation: return QString::fromLatin1(kTitleInformation);
    case TMsgDlgType::mtConfirmation: return QString::fromLatin1(kTitleConfirm);
    case TMsgDlgType::mtCustom: break;
    }
    return QString::fromLatin1(kApplicationTitle);
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    case TMsgDlgType::mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

int ShowBox(const std::string& text, const QString& title, TMsgDlgType type, unsigned buttons,
            int x, int y) {
    TestState& hook = Hook();
    if (hook.active) {
        int answer = mrCancel;
        if (!hook.answers.empty()) {
            answer = hook.answers.front();
            hook.answers.pop_front();
        }
        hook.shown.push_back({text, FromQ(title), type, buttons, x, y, answer});
        return answer;
    }

    // No parent: the main window may be disabled while the box is needed.
    TPositionedBox box(IconOf(type), title, ForLabel(text));
    // An error text may quote a file's bytes or name ("'$<b' is not..."): never markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = nullptr;
    if ((buttons & mbOK) != 0) {
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        ok->setAccessibleName(ok->text());
    }
    if ((buttons & mbCancel) != 0) {
        QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        cancel->setAccessibleName(cancel->text());
        box.setEscapeButton(cancel);
    }
    if (ok != nullptr) box.setDefaultButton(ok);
    box.adjustSize();
    QRect frame = box.frameGeometry();
    if (x < 0 || y < 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
        frame.moveCenter(area.center());
    }
    box.move(x >= 0 ? x : frame.x(), y >= 0 ? y : frame.y());
    box.exec();
    if (!box.closedWithoutButton && ok != nullptr && box.clickedButton() == ok) return mrOk;
    return mrCancel;
}

}  // namespace

int ShowMessageAt(const std::string& Msg, TMsgDlgType DlgType, unsigned Buttons, int X, int Y) {
    return ShowBox(Msg, TitleOf(DlgType), DlgType, Buttons, X, Y);
}

void ShowErrorReport(const std::string& text) {
    // Centred, as the platform places its error reports.
    ShowBox(text, QString::fromLatin1(kApplicationTitle), TMsgDlgType::mtError, mbOK, -1, -1);
}

std::optional<QString> SelectDirectory(QWidget* owner, const QString& title,
                                       const QString& startFolder) {
    TestState& hook = Hook();
    if (hook.active) {
        ++hook.foldersShown;
        auto answer = hook.nextFolder;
        hook.nextFolder.reset();
        return answer;
    }
    const QString chosen = QFileDialog::getExistingDirectory(
        owner, title, startFolder, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

namespace testhook {

void Enter() {
    Hook() = TestState{};
    Hook().active = true;
}
void Leave() { Hook() = TestState{}; }
void PushAnswer(int modalResult) { Hook().answers.push_back(modalResult); }
std::vector<ShownBox>& Shown() { return Hook().shown; }
void SetNextFolder(std::optional<QString> folder) { Hook().nextFolder = std::move(folder); }
int FolderDialogsShown() { return Hook().foldersShown; }

}  // namespace testhook

}  // namespace ui
