/*
 * Marks a widget with a dynamic property that an accessibility factory looks for, turns Enter on
 * chosen buttons into clicks, and builds the program icon from resource images. ReportAsWindow
 * installs the factory at its first call and then sets the mark; Qt keeps an interface once made,
 * so the mark must come before the widget's first accessibility query. All buttons share one key
 * filter.
 */
#include "plv724/ui/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace ui {

namespace {

constexpr char kWindowRoleProperty[] = "qt418ReportsAsWindow";

QAccessibleInterface* WindowFactory(const QString& key, QObject* object) {
    // The platform's own interface serves every widget but those marked here.
    if (key != QLatin1String("QWidget") || object == nullptr || !object->isWidgetType() ||
        !object->property(kWindowRoleProperty).toBool()) {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

class EnterFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, e);
        const auto* key = static_cast<QKeyEvent*>(e);
        // The keypad's Enter arrives with KeypadModifier set, so that one is masked out;
        // Ctrl+Enter still passes on. Ignoring repeats keeps a held key from clicking again and
        // again.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat() ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return QObject::eventFilter(watched, e);
        }
        // The cast holds because EnterPressesButton, which takes only push buttons, is where the
        // filter gets installed.
        auto* button = static_cast<QPushButton*>(watched);
        if (!button->isEnabled())
            return QObject::eventFilter(watched, e);
        button->click();
        // Consumes the key, so a dialog does not press its default button as well.
        return true;
    }
};

}  // namespace

void ReportAsWindow(QWidget* window) {
    static const bool installed = [] {
        QAccessible::installFactory(WindowFactory);
        return true;
    }();
    (void)installed;
    window->setProperty(kWindowRoleProperty, true);
}

void EnterPressesButton(QPushButton* button) {
    static EnterFilter* filter = new EnterFilter(QCoreApplication::instance());
    button->installEventFilter(filter);
}

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(
            QStringLiteral(":/icons/%1/%2.png").arg(size).arg(QLatin1String(kDesktopFileName)),
            QSize(size, size));
    }
    return icon;
}

}  // namespace ui
