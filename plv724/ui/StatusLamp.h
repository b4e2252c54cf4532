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

struct StatusLamps {
    QLabel* green = nullptr;
    QLabel* red = nullptr;
    QLabel* yellow = nullptr;
};

// 5 shows green, 2 red, 4 yellow, each alone; any other code changes nothing.
void SetStatusLamp(const StatusLamps& lamps, int Code);

}  // namespace ui
