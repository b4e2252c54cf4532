// The three-colour lamp of the status bar and the logo: pictures drawn here, no files.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>

namespace ui {

inline constexpr int kLampSize = 16;   // pixels, square
inline constexpr int kLogoWidth = 156;  // pixels
inline constexpr int kLogoHeight = 21;  // pixels

// A round lamp with a little shine, on a transparent ground.
QPixmap LampPixmap(const QColor& colour, int size = kLampSize);
QPixmap LogoPixmap();

// A picture that looks the same in a disabled window: disabling the main window during a
// write only blocks input, and the red lamp must not turn grey while it says "writing".
class Picture : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Text that stays readable in a disabled window (the write procedure's instructions).
void KeepTextWhenDisabled(QWidget* widget);

struct StatusLamps {
    QLabel* green = nullptr;
    QLabel* red = nullptr;
    QLabel* yellow = nullptr;
};

inline constexpr int kLampGreen = 5;
inline constexpr int kLampRed = 2;
inline constexpr int kLampYellow = 4;

// kLampGreen, kLampRed or kLampYellow shows that lamp alone; any other code changes nothing.
void SetStatusLamp(const StatusLamps& lamps, int Code);

}  // namespace ui
