// Real widgets in-process; CTest sets QT_QPA_PLATFORM=offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    // Test discovery and the death tests' children run this program without CTest's
    // environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // A child re-runs only its death test, so it must not fork from a process with Qt's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The real file dialogs keep their history in Qt's settings: not in those of whoever runs
    // the tests.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
