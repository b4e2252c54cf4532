#include "plv724/ui/fw.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <exception>

#include "platform/PortInfo.h"
#include "platform/ReplyPace.h"
#include "plv724/app/Settings.h"
#include "plv724/app/Strings.h"
#include "plv724/firmware/KeyTable.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/radio/U_Radio.h"
#include "plv724/ui/Accessibility.h"
#include "plv724/ui/FileList.h"
#include "plv724/ui/MessageDialog.h"
#include "plv724/ui/StringGrid.h"
#include "plv724/ui/TfrmMsg.h"
#include "plv724/ui/U_Config.h"
#include "plv724/ui/VersionInfo.h"

namespace {

constexpr int kClientWidth = 617;   // pixels
constexpr int kClientHeight = 397;  // pixels
constexpr int kTimerComIntervalMs = 500;
constexpr int kStatusFolderWidth = 580;  // pixels, status bar panel 0
constexpr int kStatusBlankWidth = 30;    // pixels, status bar panel 1
const QColor kProgressColour(0x6B, 0xC2, 0x2E);
// The write procedure's boxes, relative to the window's top-left corner, in pixels.
constexpr int kWrittenBoxDx = 250;
constexpr int kWrittenBoxDy = 150;
constexpr int kProblemBoxDx = 150;
constexpr int kProblemBoxDy = 150;
// Beside the progress bar in Panel7, in pixels: while blocks are sent, Label1 holds one line
// at the top, so the rows above and below the bar are free.
const QRect kTimeLeftPlace(10, 57, 207, 15);
const QRect kAdapterNotePlace(10, 102, 217, 71);

QFont PixelFont(const char* family, int pixels, bool bold = false) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QString DurationWords(platform::Micros duration) {
    return QString::fromStdString(platform::DurationText(duration));
}

QString MillisecondWords(platform::Micros duration) {
    return QStringLiteral("%1 ms").arg((duration.count() + 500) / 1000);
}

// A device path has no blank to wrap at: a break after each "/" keeps it inside a narrow label.
QString Wrappable(QString text) {
    return text.replace(u'/', QStringLiteral("/\u200B"));
}

QPushButton* MakeButton(QWidget* parent, const char* text, int x, int y, int w, int h) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setGeometry(x, y, w, h);
    button->setAccessibleName(QString::fromLatin1(text).remove(u'&'));
    ui::EnterPressesButton(button);
    return button;
}

QLabel* MakeLamp(QWidget* parent, const QColor& colour, const char* name) {
    auto* lamp = new ui::Picture(parent);
    lamp->setGeometry(592, 7, ui::kLampSize, ui::kLampSize);
    lamp->setPixmap(ui::LampPixmap(colour));
    lamp->setAccessibleName(QString::fromLatin1(name));
    lamp->setToolTip(QString());
    return lamp;
}

}  // namespace

TfrmMain::TfrmMain(QWidget* parent, app::ProbedPort probedPort)
    : QWidget(parent), probedPort_(probedPort) {
    radio_ = std::make_unique<TRadio>(state_, *this);
    CreateControls();
    FormCreate();
}

TfrmMain::~TfrmMain() {
    busy_.reset();
    radio_.reset();
}

template <typename Step>
bool TfrmMain::Guarded(Step&& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        ShowErrorReport(e.what());
    }
    return false;
}

void TfrmMain::CreateControls() {
    // A fixed single border with minimise and close only: the layout is pixel-exact.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(PixelFont("Arial", 12));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    Panel1 = new QFrame(this);
    Panel1->setGeometry(0, 0, 617, 400);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setMouseTracking(true);
    Panel1->setAccessibleName(QStringLiteral("Panel1"));

    CreateFileControls();
    CreateLabels();
    CreateActionButtons();
    CreateMemoAndMessages();
    CreateWriteNotes();
    CreateStatusBar();
    ConnectControls();
    CentreOnScreen();
}

// The file list and the buttons beside it.
void TfrmMain::CreateFileControls() {
    grdFileList = new ui::TStringGrid(Panel1);
    grdFileList->setGeometry(12, 12, 341, 161);
    grdFileList->setColumnCount(3);
    grdFileList->setColumnWidth(0, 133);
    grdFileList->setColumnWidth(1, 132);
    grdFileList->setColumnWidth(2, 52);
    grdFileList->SetDefaultRowHeight(18);
    grdFileList->SetRowCount(2);
    grdFileList->SetFixedRows(1);
    grdFileList->setMouseTracking(true);
    grdFileList->viewport()->setMouseTracking(true);
    grdFileList->setAccessibleName(QStringLiteral("SFL files"));

    btnReload = MakeButton(Panel1, "&Reload", 368, 12, 98, 25);
    btnBrowse = MakeButton(Panel1, "&Browse", 368, 60, 98, 25);
    btnConfig = MakeButton(Panel1, "&Configure", 504, 12, 98, 25);
}

// After the labels, as drawn: the tab order follows the order of creation.
void TfrmMain::CreateActionButtons() {
    btnWRITE = MakeButton(Panel1, "&WRITE", 368, 147, 98, 25);
    btnWRITE->setEnabled(false);
    btnClose = MakeButton(Panel1, "Cl&ose", 502, 147, 98, 25);
}

void TfrmMain::CreateLabels() {
    Label3 = new QLabel(Panel1);
    // Centred under Configure as drawn, 8 pixels wider each side: "COM Port:COM256" in Arial
    // needs 108 pixels, more than the 98 drawn for it.
    Label3->setGeometry(496, 42, 114, 15);
    Label3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label3->setFont(PixelFont("Arial", 12, true));
    Label3->setTextFormat(Qt::PlainText);
    ui::KeepTextWhenDisabled(Label3);

    Label2 = new QLabel(Panel1);
    Label2->setGeometry(468, 95, 130, 15);
    Label2->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // Arial rather than the bitmap-only "System" face, which cannot grow with the screen.
    Label2->setFont(PixelFont("Arial", 12, true));
    Label2->setTextFormat(Qt::PlainText);
    ui::KeepTextWhenDisabled(Label2);

    Image1 = new ui::Picture(Panel1);
    Image1->setGeometry(444, 110, 160, 20);
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    Image1->setPixmap(ui::LogoPixmap());
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setAccessibleName(QStringLiteral("QT-418 Series logo"));
}

// The preamble memo and Panel7 with Label1 and the progress bar.
void TfrmMain::CreateMemoAndMessages() {
    // Display only, yet enabled: a disabled memo draws its text in the grey of disabled
    // controls, which the owner cannot read well, and cannot scroll to the checksum line
    // at the end of a long preamble. No caret, no editing, no stop in the tab order.
    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setGeometry(12, 190, 341, 176);
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::NoTextInteraction);
    Memo1->setFocusPolicy(Qt::NoFocus);
    Memo1->setContextMenuPolicy(Qt::NoContextMenu);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setFont(PixelFont("Courier New", 11));
    Memo1->setAccessibleName(QStringLiteral("File description"));
    ui::KeepTextWhenDisabled(Memo1);

    Panel7 = new QFrame(Panel1);
    Panel7->setGeometry(368, 190, 235, 177);
    Panel7->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel7->setLineWidth(2);
    Panel7->setAccessibleName(QStringLiteral("Panel7"));

    Label1 = new QLabel(Panel7);
    Label1->setGeometry(Panel7->contentsRect());
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The text keeps off the bevel it fills.
    Label1->setMargin(3);
    Label1->setFont(PixelFont("Tahoma", 11));
    Label1->setTextFormat(Qt::PlainText);
    ui::KeepTextWhenDisabled(Label1);

    ProgressBar = new QProgressBar(Panel7);
    ProgressBar->setGeometry(10, 74, 207, 25);
    ProgressBar->setTextVisible(false);
    QPalette bar = ProgressBar->palette();
    bar.setColor(QPalette::Highlight, kProgressColour);
    ProgressBar->setPalette(bar);
    ProgressBar->hide();
    ProgressBar->setAccessibleName(QStringLiteral("Progress"));
}

void TfrmMain::CreateWriteNotes() {
    timeLeft_ = new QLabel(Panel7);
    timeLeft_->setGeometry(kTimeLeftPlace);
    timeLeft_->setFont(PixelFont("Tahoma", 11));
    timeLeft_->setTextFormat(Qt::PlainText);
    timeLeft_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    timeLeft_->setAccessibleName(QStringLiteral("Time left"));
    ui::KeepTextWhenDisabled(timeLeft_);
    timeLeft_->hide();

    adapterNote_ = new QLabel(Panel7);
    adapterNote_->setGeometry(kAdapterNotePlace);
    adapterNote_->setFont(PixelFont("Tahoma", 11));
    adapterNote_->setTextFormat(Qt::PlainText);
    adapterNote_->setWordWrap(true);
    adapterNote_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    adapterNote_->setAccessibleName(QStringLiteral("USB adapter"));
    ui::KeepTextWhenDisabled(adapterNote_);
    adapterNote_->hide();
}

void TfrmMain::CreateStatusBar() {
    StatusBar1 = new QFrame(Panel1);
    StatusBar1->setGeometry(1, 371, 615, 28);
    StatusBar1->setAccessibleName(QStringLiteral("Status"));
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setGeometry(0, 2, kStatusFolderWidth - 2, 24);
    StatusPanel0->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusPanel0->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StatusPanel0->setIndent(2);
    // A folder name is shown as it is, even one that looks like markup ("<b>fw").
    StatusPanel0->setTextFormat(Qt::PlainText);
    ui::KeepTextWhenDisabled(StatusPanel0);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setGeometry(kStatusFolderWidth, 2, kStatusBlankWidth, 24);
    StatusPanel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusPanel1->setAccessibleName(QStringLiteral("Status lamp"));
    imgGreen = MakeLamp(StatusBar1, QColor(0x20, 0xC0, 0x20), "green");
    imgRed = MakeLamp(StatusBar1, QColor(0xE0, 0x20, 0x20), "red");
    imgYellow = MakeLamp(StatusBar1, QColor(0xF0, 0xD0, 0x10), "yellow");
    imgRed->hide();
    imgYellow->hide();
    lamps_ = {imgGreen, imgRed, imgYellow};
}

// The hints, the handlers and what keyboard and screen-reader users are told.
void TfrmMain::ConnectControls() {
    for (QWidget* hinted : {static_cast<QWidget*>(Panel1), grdFileList->viewport(),
                            static_cast<QWidget*>(grdFileList), static_cast<QWidget*>(btnConfig),
                            static_cast<QWidget*>(btnWRITE), static_cast<QWidget*>(btnClose)}) {
        hinted->setMouseTracking(true);
        hinted->installEventFilter(this);
    }
    // The display-only memo is no control to the hints: a move over it clears the hint, as
    // the panel beneath it would.
    for (QWidget* memo : {static_cast<QWidget*>(Memo1), Memo1->viewport(),
                          static_cast<QWidget*>(Memo1->verticalScrollBar())}) {
        memo->setMouseTracking(true);
        memo->installEventFilter(this);
    }

    grdFileList->OnClick = [this] { grdFileListClick(); };
    connect(btnReload, &QPushButton::clicked, this, [this] { btnReloadClick(); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(btnConfig, &QPushButton::clicked, this, [this] { btnConfigClick(); });
    connect(btnWRITE, &QPushButton::clicked, this, [this] { btnWRITEClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });

    // The hints reach keyboard and screen-reader users too.
    grdFileList->setAccessibleDescription(QString::fromLatin1(app::kHintFileList));
    btnConfig->setAccessibleDescription(QString::fromLatin1(app::kHintConfig));
    btnWRITE->setAccessibleDescription(app::ForLabel(app::kHintWrite));
    btnClose->setAccessibleDescription(QString::fromLatin1(app::kHintClose));
    ui::ReportAsWindow(this);
    setWindowIcon(ui::ProgramIcon());
}

void TfrmMain::CentreOnScreen() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TfrmMain::FormCreate() {
    const bool versionRead = Guarded([this] {
        std::string name;
        std::string version;
        ui::GetVersionInfo(ui::kVersionProductName, name);
        ui::GetVersionInfo(ui::kVersionProductVersion, version);
        // The version block counts each value's terminating NUL.
        if (!name.empty())
            name.pop_back();
        if (!version.empty())
            version.pop_back();
        state_.productName = name;
        Label2->setText(app::ToQ(name + app::kVersionInfix + version));
        setWindowTitle(app::ToQ(name + app::kCaptionSuffix));
        state_.settingsPath = name + app::kSettingsExtension;
    });
    if (!versionRead)
        return;  // a broken build: the window opens as far as it came

    grdFileList->SetCell(ui::kColName, 0, QString::fromLatin1(app::kHeaderFile));
    grdFileList->SetCell(ui::kColDate, 0, QString::fromLatin1(app::kHeaderDate));
    btnWRITE->setEnabled(false);
    workingFolder_ = QDir::toNativeSeparators(QDir::currentPath());
    StatusPanel0->setText(workingFolder_);
    StatusPanel0->setAccessibleName(workingFolder_);

    // An unreadable first file or settings file is reported, but it must not leave the port
    // unknown and the lamp dark: the remaining steps run in any case.
    Guarded([this] { DoReload(); });
    Guarded([this] { app::InitComPort(state_, *radio_, probedPort_); });
    ShowComPort();
    state_.TimerCom.setInterval(kTimerComIntervalMs);
    state_.TimerCom.start();
    SetStatusLamp(ui::kLampGreen);
    SetTaskbarButton();
}

void TfrmMain::ShowComPort() {
    Label3->setText(QString::fromLatin1(app::kComPortLabel) + QString::number(state_.comPortNumber));
    Label3->setAccessibleName(Label3->text());
}

void TfrmMain::btnReloadClick() {
    Guarded([this] { DoReload(); });
}

void TfrmMain::DoReload() {
    const QString separator = QDir::separator();
    QString pattern = workingFolder_;
    if (!pattern.endsWith(separator))
        pattern += separator;
    pattern += QString::fromLatin1(app::kSflPattern);

    state_.selectedFileName.clear();
    // A key file beside the files, or one put into place since, is found again.
    state_.key = firmware::FindKeyTable(QFile::encodeName(workingFolder_).toStdString());
    grdFileList->SetRowCount(1);
    const bool found = ui::ListFiles(*grdFileList, ui::kAttrAnyFile, pattern);
    btnWRITE->setEnabled(found);
    ui::SortFileList(*grdFileList);
    DoSelect();
}

void TfrmMain::grdFileListClick() {
    Guarded([this] { DoSelect(); });
}

void TfrmMain::DoSelect() {
    const QString name = grdFileList->Cell(ui::kColName, grdFileList->Row());
    state_.selectedFileName = QFile::encodeName(name).toStdString();
    Memo1->clear();
    state_.keyPos = 0;
    shownSum_.reset();
    // Exactly these two spellings; the search itself ignores case.
    if (!name.startsWith(QLatin1String(app::kCodePrefixUpper)) &&
        !name.startsWith(QLatin1String(app::kCodePrefixLower))) {
        return;
    }
    const firmware::Preamble preamble = firmware::ReadPreamble(state_.selectedFileName);
    if (!preamble.markerFound) {
        btnWRITE->setEnabled(false);  // only a reload enables it again
        return;
    }
    for (const std::string& line : preamble.lines)
        Memo1->appendPlainText(app::ToQ(line));
    const firmware::FirmwareImage image =
        firmware::BuildWritableImage(state_.selectedFileName, state_.keyPos, state_.key);
    Memo1->appendPlainText(app::ToQ(firmware::FormatDisplayChecksum(image.imageSum)));
    shownSum_ = image.imageSum;
}

void TfrmMain::btnBrowseClick() {
    Guarded([this] {
        const auto chosen =
            ui::SelectDirectory(this, QString::fromLatin1(app::kSelectDirectory), workingFolder_);
        if (!chosen || !QDir::setCurrent(*chosen))
            return;
        workingFolder_ = QDir::toNativeSeparators(QDir::currentPath());
        StatusPanel0->setText(workingFolder_);
        StatusPanel0->setAccessibleName(workingFolder_);
        if (FolderChosen)
            FolderChosen(workingFolder_);
        DoReload();
    });
}

void TfrmMain::WriteConfirmedImage() {
    std::optional<firmware::FirmwareImage> image;
    try {
        state_.keyPos = 0;
        image = firmware::BuildWritableImage(state_.selectedFileName, state_.keyPos, state_.key);
    } catch (const std::exception&) {
        // The write procedure meets the same error before its first byte and reports it.
    }
    if (image) {
        if (shownSum_ && image->imageSum != *shownSum_) {
            // The file changed since its checksum was shown: show what it holds now, and let
            // the user press WRITE again for that.
            DoSelect();
            return;
        }
        radio_->SetImage(std::move(*image));
    }
    radio_->RunWriteProcedure();
}

void TfrmMain::btnWRITEClick() {
    if (Guarded([this] { WriteConfirmedImage(); }))
        return;
    // An error escaped the write procedure: the program must stay usable and the port free.
    radio_->CloseRadioPort();
    HideProgress();
    DestroyBusyDialog();
    setEnabled(true);
}

void TfrmMain::btnCloseClick() {
    close();
}

void TfrmMain::btnConfigClick() {
    Guarded([this] {
        TfrmConfig frmConfig(this);
        frmConfig.ChosenPortNumber = state_.comPortNumber;
        const int result = frmConfig.exec();
        if (result == mrOk && frmConfig.ChosenPortNumber != state_.comPortNumber) {
            state_.comPortNumber = frmConfig.ChosenPortNumber;
            ShowComPort();
            app::SaveSettingsOrRaise(state_);  // the user hears when the choice is not kept
        }
    });
}

void TfrmMain::TimerComTimer() {
    state_.TimerComTimer();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* e) {
    // A disabled window takes no mouse at all: while the write procedure runs, its texts in
    // Label1 must not give way to hints.
    if (e->type() == QEvent::MouseMove && isEnabled()) {
        const char* hint = nullptr;
        if (watched == grdFileList || watched == grdFileList->viewport())
            hint = app::kHintFileList;
        else if (watched == btnConfig)
            hint = app::kHintConfig;
        // A disabled WRITE is no control to the mouse: the panel beneath it answers.
        else if (watched == btnWRITE)
            hint = btnWRITE->isEnabled() ? app::kHintWrite : "";
        else if (watched == btnClose)
            hint = app::kHintClose;
        else if (watched == Memo1 || watched == Memo1->viewport() ||
                 watched == Memo1->verticalScrollBar()) {
            hint = "";
        } else if (watched == Panel1) {
            // Only where no working control lies: a move over a control reaches the panel
            // too when the control ignores it.
            const auto* move = static_cast<QMouseEvent*>(e);
            const QWidget* child = Panel1->childAt(move->position().toPoint());
            if (child == nullptr || !child->isEnabled())
                hint = "";
        }
        if (hint != nullptr)
            SetLabel1(hint);
    }
    return QWidget::eventFilter(watched, e);
}

bool TfrmMain::event(QEvent* e) {
    // While a modal box or the write procedure holds the window, activating it brings that
    // window to the front instead, so that it cannot be lost behind the main window. A modal
    // box blocks this window without disabling it, so both count.
    if (e->type() == QEvent::WindowActivate &&
        (!isEnabled() || QApplication::activeModalWidget() != nullptr)) {
        QWidget* front = QApplication::activeModalWidget();
        if (front == nullptr && busy_ != nullptr && busy_->isVisible())
            front = busy_.get();
        if (front != nullptr && front != this) {
            front->raise();
            front->activateWindow();
        }
    }
    return QWidget::event(e);
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    // A running write procedure owns the window until its end.
    if (!isEnabled()) {
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

void TfrmMain::SetLabel1(const std::string& text) {
    Label1->setText(app::ForLabel(text));
    Label1->setAccessibleName(Label1->text());
}

void TfrmMain::SetStatusLamp(int code) {
    ui::SetStatusLamp(lamps_, code);
}

void TfrmMain::DestroyBusyDialog() {
    busy_.reset();
}

bool TfrmMain::ShowMessage(TRadioMessage kind, const std::string& text) {
    switch (kind) {
        case TRadioMessage::Written:
            return ui::ShowMessageAt(text, TMsgDlgType::mtConfirmation, mbOK, x() + kWrittenBoxDx,
                                     y() + kWrittenBoxDy) == mrOk;
        case TRadioMessage::Problem:
            return ui::ShowMessageAt(text, TMsgDlgType::mtError, mbOK | mbCancel,
                                     x() + kProblemBoxDx, y() + kProblemBoxDy) == mrOk;
    }
    return false;
}

bool TfrmMain::ShowMessageWithReason(TRadioMessage kind, const std::string& text,
                                     const TExplanation& why) {
    if (kind != TRadioMessage::Problem)
        return ShowMessage(kind, text);
    return ui::ShowMessageAt(text, TMsgDlgType::mtError, mbOK | mbCancel, x() + kProblemBoxDx,
                             y() + kProblemBoxDy, why.Text()) == mrOk;
}

void TfrmMain::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TfrmMain::WriteBegins() {
    setEnabled(false);
    // The busy dialog is a window of its own; Cancel must work while this one is disabled.
    if (busy_)
        busy_->setEnabled(true);
}

void TfrmMain::WriteEnds() {
    HideWriteNotes();
    setEnabled(true);
    DestroyBusyDialog();
}

void TfrmMain::SetStatus(TRadioStatus status) {
    switch (status) {
        case TRadioStatus::Idle:
            SetStatusLamp(ui::kLampGreen);
            break;
        case TRadioStatus::Working:
            SetStatusLamp(ui::kLampRed);
            break;
        case TRadioStatus::Failed:
            SetStatusLamp(ui::kLampYellow);
            break;
    }
}

void TfrmMain::SetStepText(const std::string& text) {
    SetLabel1(text);
}

// The bar runs over the blocks' indices and shows the last block sent. One block alone would
// make a range of one value, which the style draws as a busy animation: that range is drawn
// as 0..1 and is full once the block is sent.
void TfrmMain::SetProgress(int done, int total) {
    const int last = std::max(total - 1, 0);
    if (last == 0) {
        ProgressBar->setRange(0, 1);
        ProgressBar->setValue(done > 0 ? 1 : 0);
    } else {
        ProgressBar->setRange(0, last);
        ProgressBar->setValue(std::clamp(done - 1, 0, last));
    }
    ProgressBar->show();
}

void TfrmMain::HideProgress() {
    ProgressBar->hide();
    // Label1's next text fills Panel7.
    HideWriteNotes();
}

void TfrmMain::SetTimeLeft(std::optional<platform::Micros> left) {
    if (!left) {
        timeLeft_->hide();
        return;
    }
    timeLeft_->setText(QStringLiteral("%1 left").arg(DurationWords(*left)));
    timeLeft_->setAccessibleName(timeLeft_->text());
    timeLeft_->show();
}

void TfrmMain::SlowReplies(const TSlowReplies& slow) {
    ShowAdapterNote(QStringLiteral("Slow USB adapter: replies come %1 late. The blocks take %2 "
                                   "so, %3 at 1 ms. Set its latency timer to 1 ms: %4.")
                        .arg(MillisecondWords(slow.medianExtra), DurationWords(slow.blocksAtPace),
                             DurationWords(slow.blocksAt1Ms),
                             app::ToQ(platform::LatencyAdvice(slow.device))));
}

void TfrmMain::LatencyTimerHigh(const TLatencyTimerHigh& high) {
    ShowAdapterNote(QStringLiteral("The USB adapter's latency timer is %1 ms: each reply waits "
                                   "for it. Set it to 1 ms: %2.")
                        .arg(high.timerMs)
                        .arg(app::ToQ(platform::LatencyAdvice(high.device))));
}

void TfrmMain::ShowAdapterNote(const QString& text) {
    adapterNote_->setText(Wrappable(text));
    adapterNote_->setAccessibleName(text);
    adapterNote_->setToolTip(text);
    adapterNote_->show();
}

void TfrmMain::HideWriteNotes() {
    timeLeft_->hide();
    adapterNote_->hide();
}

void TfrmMain::BusyBegins(const std::string& caption) {
    busy_ = std::make_unique<TfrmMsg>(this, state_);
    busy_->setWindowTitle(app::ToQ(caption));
    busy_->setEnabled(true);
    busy_->show();
}

// Gone rather than hidden: the next attempt places a new one.
void TfrmMain::BusyEnds() {
    DestroyBusyDialog();
}

void TfrmMain::ShowErrorReport(const std::string& text) {
    ui::ShowErrorReport(text);
}
