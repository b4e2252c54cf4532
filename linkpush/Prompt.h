// The one way the updater opens message boxes and the file dialog. Tests answer in advance, so
// nothing modal ever blocks them, and read back what would have been shown.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QWidget;

namespace linkpush {

struct ShownBox {
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
};

class Prompt {
public:
    // A message box without icon; the answer is the button chosen.
    static QMessageBox::StandardButton Message(QWidget* parent, const QString& caption,
                                               const QString& text,
                                               QMessageBox::StandardButtons buttons);
    // An open-file dialog; empty when the user cancelled.
    static QString OpenFileName(QWidget* parent, const QString& filter,
                                const QString& defaultSuffix);

    // Answers given in advance are used in order; while none is queued, the fallback answer
    // (when set) is given instead of opening a box, and a file dialog counts as cancelled.
    static void SetNextAnswer(QMessageBox::StandardButton answer);
    static void SetFallbackAnswer(std::optional<QMessageBox::StandardButton> answer);
    // An empty name stands for Cancel.
    static void SetNextFileName(const QString& path);

    static const std::vector<ShownBox>& Shown();
    static int FileDialogsOpened();
    static void Reset();
};

}  // namespace linkpush
