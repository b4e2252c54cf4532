// The window tests run real widgets in-process; CTest sets QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QLocale>
#include <gtest/gtest.h>

#include "plv724/ui/Fonts.h"

int main(int argc, char** argv) {
    // Test discovery runs this program too, without CTest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ui::RegisterCompatibleFonts();
    // Date texts depend on the locale; these tests speak American English.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A key file in the configuration folder of whoever runs the tests must not count.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    return RUN_ALL_TESTS();
}
