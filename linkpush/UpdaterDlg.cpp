#include "linkpush/UpdaterDlg.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <optional>
#include <utility>

#include "dialogs/Boxes.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace linkpush {

namespace {

// Both dialogs were drawn in dialog units of this font.
constexpr int kFontPointSize = 9;
constexpr int kIconPixels = 32;

QLabel* MakeLabel(QWidget* parent, const QString& textShown) {
    auto* label = new QLabel(textShown, parent);
    label->setAccessibleName(textShown);
    return label;
}

}  // namespace

QFont DialogFont() {
    QFont font;
    // The first is the designer's; the IPA fonts are what a Linux machine has in its place.
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                      QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    font.setPointSize(kFontPointSize);
    return font;
}

QRect DialogUnitsToPixels(const QFont& font, int x, int y, int width, int height) {
    // The window system's base units: the average width of the Latin letters and the line
    // height; a dialog unit is a quarter of the one across and an eighth of the other down.
    const QFontMetrics fm(font);
    const int letters = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int baseX = (letters / 26 + 1) / 2;
    const int baseY = fm.height();
    auto across = [baseX](int units) { return units * baseX / 4; };
    auto down = [baseY](int units) { return units * baseY / 8; };
    return {across(x), down(y), across(width), down(height)};
}

QIcon ProgramIcon() {
    // The installed icon set's pictures, so that the window is sharp at any scale.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/%1/%2.png").arg(size).arg(kDesktopFileName),
                     QSize(size, size));
    }
    return icon;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(text::kAboutCaption);
    const QFont font = DialogFont();
    setFont(font);
    setFixedSize(DialogUnitsToPixels(font, 0, 0, 235, 55).size());

    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(QSize(kIconPixels, kIconPixels), devicePixelRatioF()));
    icon->setAccessibleName(QStringLiteral("Linkpush icon"));
    const QRect iconAt = DialogUnitsToPixels(font, 11, 17, 0, 0);
    icon->setGeometry(iconAt.x(), iconAt.y(), kIconPixels, kIconPixels);

    QLabel* version = MakeLabel(this, text::kAboutText);
    version->setGeometry(DialogUnitsToPixels(font, 40, 10, 119, 8));

    auto* ok = new QPushButton(text::kOk, this);
    ok->setAccessibleName(text::kOk);
    ok->setDefault(true);
    ok->setGeometry(DialogUnitsToPixels(font, 178, 7, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CUpdaterDlg::CUpdaterDlg(QWidget* parent, PortFactory portFactory, TransferTimings timings,
                         platform::ProtocolTrace* trace)
    : QDialog(parent), m_link(std::move(portFactory)) {
    m_link.SetTrace(trace);
    m_transfer = std::make_unique<TarnTransfer>(m_link, static_cast<TransferView&>(*this), timings);
    BuildControls();
    OnInitDialog();
}

CUpdaterDlg::~CUpdaterDlg() {
    Shutdown();
}

void CUpdaterDlg::BuildControls() {
    setWindowTitle(text::kCaption);
    const QFont font = DialogFont();
    setFont(font);
    auto place = [&font](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(DialogUnitsToPixels(font, x, y, width, height));
    };
    setFixedSize(DialogUnitsToPixels(font, 0, 0, 229, 182).size());

    // Creation order is the tab order.
    m_endButton = new QPushButton(text::kEnd, this);
    m_endButton->setAccessibleName(text::kEnd);
    m_endButton->setDefault(true);
    place(m_endButton, 133, 55, 69, 23);
    connect(m_endButton, &QPushButton::clicked, this, &CUpdaterDlg::OnOK);

    m_portList = new QComboBox(this);
    m_portList->setEditable(true);
    // Typed text picks an entry or nothing; the list itself never changes.
    m_portList->setInsertPolicy(QComboBox::NoInsert);
    m_portList->setAccessibleName(text::kComSelect);
    // COM1 to COM10, then the system's other ports; an entry's data is its port index.
    for (const platform::ComPortEntry& port : platform::comPortsPresent()) {
        m_portList->addItem(QString::fromStdString(port.name), port.number - 1);
        if (!port.friendlyName.empty()) {
            m_portList->setItemData(m_portList->count() - 1,
                                    QString::fromStdString(port.name + ": " + port.friendlyName),
                                    Qt::ToolTipRole);
        }
    }
    // The template's height includes the dropped-down list; the closed box keeps its own height.
    const QRect listRect = DialogUnitsToPixels(font, 18, 62, 58, 91);
    m_portList->setGeometry(listRect.x(), listRect.y(), listRect.width(),
                            m_portList->sizeHint().height());
    connect(m_portList, &QComboBox::activated, this, &CUpdaterDlg::OnSelchangePort);

    place(MakeLabel(this, text::kComSelect), 18, 47, 46, 8);

    m_title = MakeLabel(this, text::kTitle);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_title->setLineWidth(2);
    place(m_title, 13, 6, 198, 28);

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(QStringLiteral("Progress"));
    place(m_progress, 17, 145, 190, 16);

    m_updateButton = new QPushButton(text::kUpdate, this);
    m_updateButton->setAccessibleName(text::kUpdate);
    place(m_updateButton, 126, 112, 76, 21);
    connect(m_updateButton, &QPushButton::clicked, this, &CUpdaterDlg::OnUpdateButton);

    m_percentText = MakeLabel(this, text::kPercentStart);
    // Wide enough for "100" in whatever font stands in; the "%" keeps its own place.
    QRect percentRect = DialogUnitsToPixels(font, 29, 127, 11, 9);
    const QRect signRect = DialogUnitsToPixels(font, 45, 127, 15, 9);
    const int needed = QFontMetrics(font).horizontalAdvance(QStringLiteral("100")) + 1;
    percentRect.setWidth(
        std::min(std::max(percentRect.width(), needed), signRect.x() - percentRect.x()));
    m_percentText->setGeometry(percentRect);

    MakeLabel(this, text::kPercentSign)->setGeometry(signRect);

    // From the "%" to the Update button, which stands beside it.
    timeLeft_ = MakeLabel(this, QString());
    const QRect updateRect = DialogUnitsToPixels(font, 126, 112, 76, 21);
    const QRect timeRect = DialogUnitsToPixels(font, 62, 127, 62, 9);
    timeLeft_->setGeometry(timeRect.x(), timeRect.y(), updateRect.x() - timeRect.x() - 1,
                           timeRect.height());
    timeLeft_->hide();

    // Between the port row and the Update row the template leaves the dialog empty.
    slowLine_ = MakeLabel(this, QString());
    slowLine_->setWordWrap(true);
    slowLine_->setTextFormat(Qt::PlainText);
    slowLine_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    slowLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QRect endRect = DialogUnitsToPixels(font, 133, 55, 69, 23);
    const QRect slowRect = DialogUnitsToPixels(font, 13, 80, 198, 30);
    slowLine_->setGeometry(slowRect.x(), endRect.bottom() + 2, slowRect.width(),
                           updateRect.y() - endRect.bottom() - 4);
    slowLine_->hide();
}

void CUpdaterDlg::OnInitDialog() {
    m_sysMenu = new QMenu(this);
    if (!text::kAboutItem.isEmpty()) {
        QAction* about = m_sysMenu->addAction(text::kAboutItem);
        connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
#ifdef Q_OS_WIN
        if (HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX,
                        reinterpret_cast<LPCWSTR>(text::kAboutItem.utf16()));
        }
#endif
    }
    setWindowIcon(ProgramIcon());

    m_progress->setValue(0);
    m_portList->setCurrentIndex(0);
    m_portIndex = 0;
    if (!OpenPort(0)) {
        ShowMessage(text::kPortUnusable);
    }
    m_link.StartReader(m_transfer.get());
}

bool CUpdaterDlg::OpenPort(int portIndex) {
    return m_link.OpenPort(portIndex);
}

void CUpdaterDlg::OnSelchangePort() {
    if (m_shutDown) {
        return;
    }
    const int entry = m_portList->currentIndex();
    const int portIndex = entry < 0 ? -1 : m_portList->itemData(entry).toInt();
    // The port that is open already: closing and reopening it could lose an echo on its way.
    if (portIndex == m_portIndex && m_link.IsOpen()) {
        return;
    }
    // A running transfer is left alone: unless its next reply comes through the new port, its
    // reply time-out ends it.
    if (m_link.ChangePort(portIndex, m_portIndex)) {
        m_portIndex = portIndex;
        return;
    }
    // The previous port is open again already; the box comes after, with no lock held.
    m_portList->setCurrentIndex(m_portList->findData(m_portIndex));
    ShowMessage(text::kPortUnusable);
}

void CUpdaterDlg::OnUpdateButton() {
    if (m_shutDown || m_transfer->State() != STATE_IDLE) {
        return;
    }
    const std::optional<QString> path =
        dialogs::PickFileToOpen(this, text::kFileFilter, text::kFileSuffix);
    if (!path || path->isEmpty()) {
        return;
    }
    if (m_transfer->StartTransfer(*path)) {
        // Said of the last transfer's adapter; this one is measured afresh.
        slowLine_->hide();
    }
}

void CUpdaterDlg::OnOK() {
    accept();
}

void CUpdaterDlg::OnSysCommand(unsigned commandId) {
    if ((commandId & 0xFFF0U) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.exec();
    }
}

void CUpdaterDlg::done(int result) {
    Shutdown();
    QDialog::done(result);
}

void CUpdaterDlg::Shutdown() {
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    m_transfer->Abandon();
    m_link.Stop();
}

void CUpdaterDlg::contextMenuEvent(QContextMenuEvent* event) {
#ifdef Q_OS_WIN
    QDialog::contextMenuEvent(event);
#else
    // X11 and the like give a program no system menu to extend; the about item lives here.
    m_sysMenu->exec(event->globalPos());
#endif
}

#ifdef Q_OS_WIN
bool CUpdaterDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    const auto* msg = static_cast<const MSG*>(message);
    if (eventType == "windows_generic_MSG" && msg->message == WM_SYSCOMMAND &&
        (static_cast<unsigned>(msg->wParam) & 0xFFF0U) == IDM_ABOUTBOX) {
        OnSysCommand(static_cast<unsigned>(msg->wParam));
        *result = 0;
        return true;
    }
    return QDialog::nativeEvent(eventType, message, result);
}
#endif

void CUpdaterDlg::SetProgress(int percent) {
    m_progress->setValue(percent);
}

void CUpdaterDlg::SetPercentText(const QString& textShown) {
    m_percentText->setText(textShown);
    m_percentText->setAccessibleName(textShown);
}

QString MessageCaption() {
#ifdef Q_OS_WIN
    // The boxes have an empty caption, and Windows shows it empty.
    return {};
#else
    // Elsewhere an empty caption is not shown empty: Qt puts the application's name there (the
    // name of whatever binary runs, say a test), and some window managers "Untitled". The
    // program's own name is what a user can tell the box by, so it is said outright.
    return text::kCaption;
#endif
}

void CUpdaterDlg::ShowFailure(const QString& textShown, const QString& reason) {
    // The box keeps its text; the reason is behind its details button.
    dialogs::Message box;
    box.text = textShown;
    box.caption = MessageCaption();
    box.buttons = dialogs::kOk;
    box.parent = this;
    box.detail = reason;
    dialogs::ShowMessage(box);
}

void CUpdaterDlg::SetTimeLeft(std::optional<platform::Micros> left) {
    if (!left) {
        timeLeft_->hide();
        return;
    }
    const QString shown = TimeLeftText(*left);
    timeLeft_->setText(shown);
    timeLeft_->setAccessibleName(shown);
    timeLeft_->show();
}

void CUpdaterDlg::ShowSlowLine(const SlowLine& slow) {
    const QString shown =
        SlowLineText(slow, platform::devicePathForPortName(PortName(m_portIndex)));
    slowLine_->setText(shown);
    slowLine_->setAccessibleName(shown);
    slowLine_->setToolTip(shown);
    slowLine_->show();
}

void CUpdaterDlg::ShowMessage(const QString& textShown) {
    // OK only, no icon; its answer changes nothing.
    dialogs::Message box;
    box.text = textShown;
    box.caption = MessageCaption();
    box.buttons = dialogs::kOk;
    box.parent = this;
    dialogs::ShowMessage(box);
}

}  // namespace linkpush
