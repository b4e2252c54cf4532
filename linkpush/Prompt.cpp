/*
 * Shows message boxes and the open-file dialog, unless an answer was set in advance. Message and
 * OpenFileName first record the request, then take the oldest queued answer, then fall back, and
 * only after that open a real modal window. All of it works on one shared PromptState, so answers
 * and records carry over between callers until Reset.
 */
#include "linkpush/Prompt.h"

#include <QFileDialog>
#include <deque>

namespace linkpush {

namespace {

// The dialog's thread only, like every box.
struct PromptState {
    std::deque<QMessageBox::StandardButton> answers;
    std::optional<QMessageBox::StandardButton> fallback;
    std::deque<QString> fileNames;
    std::vector<ShownBox> shown;
    int fileDialogs = 0;
};

// Built on first use, so a call made during static initialization elsewhere still finds a
// constructed state.
PromptState& State() {
    static PromptState state;
    return state;
}

}  // namespace

QMessageBox::StandardButton Prompt::Message(QWidget* parent, const QString& caption,
                                            const QString& text,
                                            QMessageBox::StandardButtons buttons) {
    PromptState& s = State();
    // Recorded before any answer is chosen, so Shown() lists boxes answered in advance as well as
    // real ones.
    s.shown.push_back({caption, text, buttons});
    if (!s.answers.empty()) {
        const QMessageBox::StandardButton answer = s.answers.front();
        s.answers.pop_front();
        return answer;
    }
    if (s.fallback) {
        return *s.fallback;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString Prompt::OpenFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix) {
    PromptState& s = State();
    ++s.fileDialogs;
    if (!s.fileNames.empty()) {
        QString name = s.fileNames.front();
        s.fileNames.pop_front();
        return name;
    }
    // Only the presence of a fallback counts here; its button value plays no part in a file
    // dialog.
    if (s.fallback) {
        return {};
    }
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

void Prompt::SetNextAnswer(QMessageBox::StandardButton answer) {
    State().answers.push_back(answer);
}

void Prompt::SetFallbackAnswer(std::optional<QMessageBox::StandardButton> answer) {
    State().fallback = answer;
}

void Prompt::SetNextFileName(const QString& path) {
    State().fileNames.push_back(path);
}

const std::vector<ShownBox>& Prompt::Shown() {
    return State().shown;
}

int Prompt::FileDialogsOpened() {
    return State().fileDialogs;
}

// Drops the fallback too, so the next Message opens a real box unless an answer is set again.
void Prompt::Reset() {
    State() = PromptState{};
}

}  // namespace linkpush
