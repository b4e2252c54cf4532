// Qt for the tests that need it: the application object and running its loop until something.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

#include "tests/linkpush/TestSupport.h"

namespace linkpush::testing {

void EnsureApplication();

// Runs the event loop (timers, the reader's notifications) until the condition holds. It sleeps
// between events rather than spinning: a spinning test takes a core from the reader thread and
// the simulator whose timing it is waiting for.
inline bool ProcessEventsUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds patience = kPatience) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;  // wakes the loop to look at the condition and the patience
    tick.start(10);
    while (!condition()) {
        if (clock.elapsed() > patience.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

// Runs the event loop for a while, to show that something does not happen.
inline void ProcessEventsFor(std::chrono::milliseconds span) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < span.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

}  // namespace linkpush::testing
