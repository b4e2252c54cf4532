/*
 * Translates the program's message kinds, button flags and positions into a request to the shared
 * dialogs code, and its answer back into mrOk or mrCancel. ShowMessageAt and ShowErrorReport both
 * go through Show, which fills in the request and waits for the answer. SelectDirectory passes
 * straight on to the folder picker.
 */
#include "plv724/ui/MessageDialog.h"

#include "dialogs/Boxes.h"
#include "plv724/app/Strings.h"

namespace ui {

namespace {

QString TitleOf(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning:
            return QString::fromLatin1(app::kTitleWarning);
        case TMsgDlgType::mtError:
            return QString::fromLatin1(app::kTitleError);
        case TMsgDlgType::mtInformation:
            return QString::fromLatin1(app::kTitleInformation);
        case TMsgDlgType::mtConfirmation:
            return QString::fromLatin1(app::kTitleConfirm);
        case TMsgDlgType::mtCustom:
            break;
    }
    // Custom messages carry the application's title. With no default label above, a compiler can
    // warn when a new kind is left out.
    return QString::fromLatin1(app::kApplicationTitle);
}

dialogs::Icon IconOf(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning:
            return dialogs::Icon::Warning;
        case TMsgDlgType::mtError:
            return dialogs::Icon::Error;
        case TMsgDlgType::mtInformation:
            return dialogs::Icon::Information;
        case TMsgDlgType::mtConfirmation:
            return dialogs::Icon::Question;
        case TMsgDlgType::mtCustom:
            break;
    }
    return dialogs::Icon::None;
}

// Maps flag by flag, so the two sets of constants need not share values; bits other than mbOK and
// mbCancel are dropped.
unsigned ButtonsOf(unsigned buttons) {
    return ((buttons & mbOK) != 0 ? dialogs::kOk : 0U) |
           ((buttons & mbCancel) != 0 ? dialogs::kCancel : 0U);
}

// Zero is a real position at the screen's edge; only values below it, such as -1, become "no
// position". Each axis is decided on its own.
std::optional<int> Coordinate(int value) {
    if (value < 0)
        return std::nullopt;
    return value;
}

// Any answer other than Ok becomes mrCancel, so callers have just two results to tell apart. Both
// text and detail pass through app::ForLabel before they reach the box.
int Show(const std::string& text, const QString& title, TMsgDlgType type, unsigned buttons,
         std::optional<int> x, std::optional<int> y, const std::string& detail = {}) {
    dialogs::Message m;
    m.text = app::ForLabel(text);
    m.caption = title;
    m.icon = IconOf(type);
    m.buttons = ButtonsOf(buttons);
    m.left = x;
    m.top = y;
    m.detail = app::ForLabel(detail);
    // No parent: the main window may be disabled while the box is needed.
    return dialogs::ShowMessage(m) == dialogs::Answer::Ok ? mrOk : mrCancel;
}

}  // namespace

int ShowMessageAt(const std::string& Msg, TMsgDlgType DlgType, unsigned Buttons, int X, int Y,
                  const std::string& Detail) {
    return Show(Msg, TitleOf(DlgType), DlgType, Buttons, Coordinate(X), Coordinate(Y), Detail);
}

// Calls Show directly because ShowMessageAt would take the title from the kind, and an mtError box
// would then carry the error title instead of the application's.
void ShowErrorReport(const std::string& text) {
    // Centred, as the platform places its error reports.
    Show(text, QString::fromLatin1(app::kApplicationTitle), TMsgDlgType::mtError, mbOK,
         std::nullopt, std::nullopt);
}

std::optional<QString> SelectDirectory(QWidget* owner, const QString& title,
                                       const QString& startFolder) {
    return dialogs::PickFolder(owner, title, startFolder);
}

}  // namespace ui
