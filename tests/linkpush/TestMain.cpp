// The updater's tests: Qt comes up only for the tests that need it, so that the reader-thread
// tests run with no Qt thread or event loop around them.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "tests/linkpush/QtSupport.h"

namespace {

int g_argc = 1;
char g_arg0[] = "linkpush_tests";
char* g_argv[] = {g_arg0, nullptr};
std::unique_ptr<QApplication> g_app;

}  // namespace

namespace linkpush::testing {

void EnsureApplication() {
    if (!g_app) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        g_app = std::make_unique<QApplication>(g_argc, g_argv);
    }
}

}  // namespace linkpush::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    g_app.reset();
    return result;
}
