#include "plv724/ui/Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QString>

namespace ui {

void RegisterCompatibleFonts() {
#ifndef _WIN32
    // Debian's fonts-wine keeps its faces out of fontconfig's search path; Arial and Courier
    // New come from fonts-liberation through fontconfig's own aliases.
    static const char* const kFaces[] = {
        "/usr/share/wine/fonts/tahoma.ttf",
        "/usr/share/wine/fonts/tahomabd.ttf",
        "/usr/share/wine/fonts/system.ttf",
    };
    for (const char* face : kFaces) {
        const QString path = QString::fromLatin1(face);
        if (QFile::exists(path)) QFontDatabase::addApplicationFont(path);
    }
#endif
}

}  // namespace ui
