/*
 * Converts between 8-bit texts and QString; labels share the general decoding.
 */
#include "plv724/app/Strings.h"

#include <QStringDecoder>

namespace app {

QString ToQ(const std::string& text) {
    // Stateless makes a sequence cut off at the end an error.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (!utf8.hasError()) return decoded;
    // Rereads the whole text: C3 A9 FF gives three characters.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQ(const QString& text) { return text.toUtf8().toStdString(); }

QString ForLabel(const std::string& text) {
    QString q = ToQ(text);
    // A lone CR or LF stays.
    q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return q;
}

}  // namespace app
