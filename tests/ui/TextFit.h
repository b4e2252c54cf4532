// Whether the texts of a window fit their controls as Windows draws them, with Windows' faces
// or their metric-compatible stand-ins. Windows places glyphs at whole-pixel hinted advances,
// which for some faces come out wider than the fractional ones Qt uses here, so every text is
// measured both ways and the wider counts. Shared by the window tests of PLV724 and Linkpush.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

namespace textfit {

// The faces the windows ask for and what may stand in for each: the face itself, or one with
// the same advance widths (Debian's fonts-liberation, fonts-ipafont-gothic; Wine's Tahoma).
inline QStringList AcceptedFaces(const QString& asked) {
    if (asked == QStringLiteral("Arial"))
        return {asked, QStringLiteral("Liberation Sans")};
    if (asked == QStringLiteral("Courier New"))
        return {asked, QStringLiteral("Liberation Mono")};
    if (asked == QStringLiteral("Tahoma"))
        return {asked};
    if (asked == QStringLiteral("ＭＳ Ｐゴシック") || asked == QStringLiteral("MS PGothic"))
        return {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                QStringLiteral("IPAPGothic")};
    return {};
}

// Empty when the font resolves to its face or a stand-in; otherwise what to install.
inline std::string FaceProblem(const QFont& font) {
    const QString asked = font.families().value(0, font.family());
    const QString got = QFontInfo(font).family();
    const QStringList accepted = AcceptedFaces(asked);
    if (accepted.contains(got, Qt::CaseInsensitive))
        return {};
    return "\"" + asked.toStdString() + "\" is drawn in \"" + got.toStdString() +
           "\", whose widths are not Windows'; wanted one of \"" +
           accepted.join(QStringLiteral("\", \"")).toStdString() +
           "\" (scripts/setup installs fonts-liberation, fonts-ipafont-gothic and fonts-wine)";
}

inline QFont Hinted(const QFont& font) {
    QFont hinted(font);
    hinted.setHintingPreference(QFont::PreferFullHinting);
    return hinted;
}

// The widest line, in pixels, the wider of the two layouts.
inline int TextWidth(const QFont& font, const QString& text) {
    int widest = 0;
    for (const QFont& f : {font, Hinted(font)}) {
        const QFontMetrics fm(f);
        for (const QString& line : text.split(u'\n'))
            widest = std::max(widest, fm.horizontalAdvance(line));
    }
    return widest;
}

// A button's text as shown: the mnemonic's "&" is not drawn.
inline QString Shown(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    shown.remove(u'&');
    shown.replace(u'\x01', u'&');
    return shown;
}

// The rectangle a label draws its text in: inside its frame, margin and indent.
inline QRect TextRoom(const QLabel* label) {
    const int margin = label->margin();
    QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() > 0)
        indent = QFontMetrics(label->font()).horizontalAdvance(u'x') / 2 - margin;
    if (indent > 0) {
        const Qt::Alignment a = label->alignment();
        if (a & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        if (a & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (a & Qt::AlignTop)
            room.setTop(room.top() + indent);
        if (a & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
    }
    return room;
}

// The frame a label's text must keep off, in the label's coordinates: its own, or that of
// the framed panel it fills; empty when there is none.
inline QRect FrameInside(const QLabel* label) {
    if (label->frameWidth() > 0)
        return label->contentsRect();
    const auto* panel = qobject_cast<const QFrame*>(label->parentWidget());
    if (panel == nullptr || panel->frameWidth() == 0)
        return {};
    return panel->contentsRect().translated(-label->pos());
}

// Whether the text's aligned sides (both across for a wrapped text) lie on the frame.
inline bool TouchesFrame(const QLabel* label, const QRect& room) {
    const QRect frame = FrameInside(label);
    if (frame.isEmpty())
        return false;
    const Qt::Alignment a = label->alignment();
    const bool across = label->wordWrap();
    return ((a & Qt::AlignLeft || across) && room.left() <= frame.left()) ||
           ((a & Qt::AlignRight || across) && room.right() >= frame.right()) ||
           ((a & Qt::AlignTop) && room.top() <= frame.top()) ||
           ((a & Qt::AlignBottom) && room.bottom() >= frame.bottom());
}

// The size a text needs: word-wrapped within the width when the label wraps.
inline QSize Needed(const QLabel* label, const QRect& room) {
    QSize needed;
    for (const QFont& f : {label->font(), Hinted(label->font())}) {
        const QFontMetrics fm(f);
        QSize size;
        if (label->wordWrap()) {
            size = fm.boundingRect(QRect(0, 0, room.width(), 100000),
                                   static_cast<int>(label->alignment()) | Qt::TextWordWrap,
                                   label->text())
                       .size();
        } else {
            const int lines = static_cast<int>(label->text().count(u'\n')) + 1;
            size = QSize(TextWidth(f, label->text()), lines * fm.height());
        }
        needed = needed.expandedTo(size);
    }
    return needed;
}

// One text that does not fit, with what it needs and what it has.
struct Misfit {
    std::string what;
    QSize needed;
    QSize room;
    std::string face;  // empty when the face is right
    bool onFrame = false;
};

inline std::string Describe(const QWidget* w, const QString& text) {
    const QString name = w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName();
    const bool named = !name.isEmpty() && name != Shown(text);
    return std::string(w->metaObject()->className()) + " \"" + Shown(text).toStdString() + "\"" +
           (named ? " (" + name.toStdString() + ")" : std::string());
}

// Every label, button and group box title of the window with its text, as it stands now.
// Fills in how many texts were looked at.
inline std::vector<Misfit> Misfits(const QWidget* window, int* checked = nullptr) {
    std::vector<Misfit> found;
    int count = 0;
    auto check = [&](const QWidget* w, const QString& text, QSize needed, QSize room,
                     bool onFrame = false) {
        ++count;
        const std::string face = FaceProblem(w->font());
        if (needed.width() > room.width() || needed.height() > room.height() || !face.empty() ||
            onFrame)
            found.push_back({Describe(w, text), needed, room, face, onFrame});
    };
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isWindow())
            continue;  // a dialog of its own
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (label->text().isEmpty())
                continue;  // a picture, or nothing shown yet
            const QRect room = TextRoom(label);
            check(label, label->text(), Needed(label, room), room.size(),
                  TouchesFrame(label, room));
        } else if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
            if (box->title().isEmpty())
                continue;
            // The frame's corners keep the title in by a blank's width on either side.
            const int inset = QFontMetrics(box->font()).horizontalAdvance(u' ');
            check(box, box->title(),
                  QSize(TextWidth(box->font(), Shown(box->title())) + 2 * inset, 0),
                  QSize(box->width(), 0));
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            if (button->text().isEmpty())
                continue;
            const QStyle* style = button->style();
            const QFontMetrics fm(button->font());
            const int text = TextWidth(button->font(), Shown(button->text()));
            int width = text;
            if (qobject_cast<const QRadioButton*>(button) != nullptr) {
                width += style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, button) +
                         style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button);
            } else if (qobject_cast<const QPushButton*>(button) != nullptr) {
                width += 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                              style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
            } else {  // a check box
                width += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                         style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
            }
            check(button, button->text(), QSize(width, fm.height()), button->size());
        }
    }
    if (checked != nullptr)
        *checked = count;
    return found;
}

inline std::string Report(const std::vector<Misfit>& misfits) {
    std::string text;
    for (const Misfit& m : misfits) {
        text += "\n  " + m.what;
        if (!m.face.empty()) {
            text += ": " + m.face;
            continue;
        }
        text += ": needs " + std::to_string(m.needed.width()) + " x " +
                std::to_string(m.needed.height()) + ", has " + std::to_string(m.room.width()) +
                " x " + std::to_string(m.room.height());
        if (m.onFrame)
            text += ", and touches its frame";
    }
    return text;
}

// Every text of the window fits, and at least that many were looked at.
inline void ExpectAllFit(const QWidget* window, int atLeast, const std::string& when) {
    int checked = 0;
    const std::vector<Misfit> misfits = Misfits(window, &checked);
    EXPECT_TRUE(misfits.empty()) << when << ":" << Report(misfits);
    EXPECT_GE(checked, atLeast) << when;
}

}  // namespace textfit
