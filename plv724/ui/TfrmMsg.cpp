#include "plv724/ui/TfrmMsg.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

#include "plv724/radio/MainState.h"

namespace {

constexpr int kClientWidth = 186;           // pixels
constexpr int kClientHeight = 104;          // pixels
constexpr int kOffsetFromMainWindow = 150;  // pixels right of and below the main window

}  // namespace

TfrmMsg::TfrmMsg(QWidget* mainWindow, TMainState& state)
    // A dialog frame with a title only: no close box, so Cancel is the one way to stop; on
    // top, so it stays reachable while the disabled main window is clicked.
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowStaysOnTopHint),
      FState(state) {
    setModal(false);
    setFixedSize(kClientWidth, kClientHeight);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    setFont(font);

    Label1 = new QLabel(QStringLiteral("Now writing..."), this);
    Label1->setGeometry(14, 24, 158, 17);
    Label1->setAccessibleName(Label1->text());

    btnWCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnWCancel->setGeometry(56, 56, 75, 25);
    btnWCancel->setAccessibleName(btnWCancel->text());
    QObject::connect(btnWCancel, &QPushButton::clicked, this, [this] { btnWCancelClick(); });

    // FormCreate: placed relative to the main window's top-left corner.
    const QPoint origin = mainWindow != nullptr ? mainWindow->pos() : QPoint(0, 0);
    move(origin.x() + kOffsetFromMainWindow, origin.y() + kOffsetFromMainWindow);
}

// Only raises the flag; the running reception notices it at its next poll.
void TfrmMsg::btnWCancelClick() {
    FState.cancelFlag = true;
}
