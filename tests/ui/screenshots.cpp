// Takes the pictures in docs/: the main window in the current folder and the configuration
// dialog, as an X server draws them. Run under xvfb-run from a folder with SFL files:
//   xvfb-run -a -s "-screen 0 1024x768x24" ui_screenshots OUTDIR
// With QT_SCALE_FACTOR=2 the pictures are the high-density ones, named "...@2x.png".
// scripts/screenshots takes them all.
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "plv724/app/Strings.h"
#include "plv724/ui/Accessibility.h"
#include "plv724/ui/Fonts.h"
#include "plv724/ui/U_Config.h"
#include "plv724/ui/fw.h"

namespace {

constexpr int kSettleMs = 400;  // lets the X server draw before the grab

bool Grab(QWidget& w, const QString& path) {
    const QPixmap shot = w.screen()->grabWindow(w.winId());
    const bool ok = shot.save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "could not write", qPrintable(path), shot.width(),
                shot.height());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(app::kApplicationTitle));
    QApplication::setWindowIcon(ui::ProgramIcon());
    ui::RegisterCompatibleFonts();
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    const QString suffix =
        qApp->devicePixelRatio() > 1.0 ? QStringLiteral("@2x.png") : QStringLiteral(".png");

    TfrmMain frmMain;
    frmMain.show();
    // Show the WRITE hint, as a user pointing at the button sees it.
    QMouseEvent hover(QEvent::MouseMove, QPointF(5, 5), frmMain.btnWRITE->mapToGlobal(QPointF(5, 5)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frmMain.btnWRITE, &hover);

    int failures = 0;
    QTimer::singleShot(kSettleMs, [&] {
        if (!Grab(frmMain, out.filePath(QStringLiteral("plv724-main") + suffix)))
            ++failures;
        auto* config = new TfrmConfig(&frmMain);
        config->ChosenPortNumber = frmMain.State().comPortNumber;
        config->show();
        QTimer::singleShot(kSettleMs, [&, config] {
            if (!Grab(*config, out.filePath(QStringLiteral("plv724-config") + suffix)))
                ++failures;
            config->close();
            delete config;
            QApplication::quit();
        });
    });
    QApplication::exec();
    return failures == 0 ? 0 : 1;
}
