#include "VantleUI/Shell/KeyboardAccess.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QHash>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QShortcut>
#include <QWidget>

#include <vector>

namespace vantle::KeyboardAccess {

namespace {

// The position of the marked character in `text`, or -1.
qsizetype markAt(const QString& text) {
    for (qsizetype at = 0; at + 1 < text.size(); ++at) {
        if (text[at] != u'&') continue;
        if (text[at + 1] == u'&') {
            ++at;  // an escaped ampersand
            continue;
        }
        return at + 1;
    }
    return -1;
}

// Marks the first letter or digit of `text` that `taken` does not hold; the text as it was when
// every one is taken.
QString marked(const QString& text, QSet<QChar>& taken) {
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] == u'&') {
            ++at;  // skips the escaped ampersand's second half
            continue;
        }
        if (!text[at].isLetterOrNumber()) continue;
        const QChar letter = text[at].toLower();
        if (taken.contains(letter)) continue;
        taken.insert(letter);
        return text.left(at) + u'&' + text.mid(at);
    }
    return text;
}

// Where a control's mark lives: the text of a button or of a label that names an input.
struct Marked {
    QAbstractButton* button = nullptr;
    QLabel* label = nullptr;
    QString text() const { return button ? button->text() : label->text(); }
    void setText(const QString& text) const {
        if (button) {
            button->setText(text);
        } else {
            label->setText(text);
        }
    }
};

std::vector<Marked> controlsInTabOrder(QWidget& root) {
    std::vector<Marked> found;
    QWidget* widget = root.nextInFocusChain();
    for (int guard = 0; widget && widget != &root && guard < 10'000; widget = widget->nextInFocusChain(), ++guard) {
        if (!root.isAncestorOf(widget) || widget->window() != root.window()) continue;
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty()) {
            found.push_back({button, nullptr});
        } else if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy() && label->textFormat() != Qt::RichText) {
            found.push_back({nullptr, label});
        }
    }
    return found;
}

QAccessibleInterface* windowRole(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (!widget->isWindow()) return nullptr;
    // Asked once per class of the object, most derived first: answer only the first time.
    if (className != QLatin1String(object->metaObject()->className())) return nullptr;
    // Only the app's own windows built on a plain widget; dialogs, menus and tooltips have their roles.
    const QMetaObject* meta = object->metaObject();
    while (meta && QByteArrayView(meta->className()).startsWith("vantle::")) meta = meta->superClass();
    if (!meta || qstrcmp(meta->className(), "QWidget") != 0) return nullptr;
    const bool prompt = object->inherits("vantle::ActionPromptWindow");
    return new QAccessibleWidget(widget, prompt ? QAccessible::Dialog : QAccessible::Window);
}

}  // namespace

const char* const markLastProperty = "vantleMnemonicLast";

QString literal(const QString& text) {
    QString escaped = text;
    escaped.replace(u'&', QStringLiteral("&&"));
    return escaped;
}

QString withoutMark(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] == u'&' && at + 1 < text.size()) ++at;
        plain.append(text[at]);
    }
    return plain;
}

void assignMnemonics(QWidget& root) {
    const std::vector<Marked> controls = controlsInTabOrder(root);
    // A text that several controls carry (a button on every row) names none of them alone: no mark.
    QHash<QString, int> uses;
    for (const Marked& control : controls) ++uses[withoutMark(control.text())];
    QSet<QChar> taken;
    for (const Marked& control : controls) {
        const QString text = control.text();
        if (const qsizetype at = markAt(text); at >= 0) taken.insert(text[at].toLower());
    }
    for (const Marked& control : controls) {
        const QString text = control.text();
        if (markAt(text) >= 0 || uses.value(withoutMark(text)) > 1) continue;
        const QString withMark = marked(text, taken);
        if (withMark != text) control.setText(withMark);
    }
}

void assignMnemonics(QMenu& menu) {
    QSet<QChar> taken;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator() || action->text().isEmpty()) continue;
        if (const qsizetype at = markAt(action->text()); at >= 0) taken.insert(action->text()[at].toLower());
    }
    // The app's own entries first, so they keep their letters whatever else the menu lists.
    for (const bool last : {false, true}) {
        for (QAction* action : menu.actions()) {
            if (action->isSeparator() || action->text().isEmpty() || markAt(action->text()) >= 0) continue;
            if (action->property(markLastProperty).toBool() != last) continue;
            // Lines that only inform (the version, a status) are not chosen: they keep their letters free.
            if (!action->isEnabled()) continue;
            action->setText(marked(action->text(), taken));
        }
    }
}

void discard(QWidget& widget) {
    widget.hide();
    widget.setParent(nullptr);
    widget.deleteLater();
}

void chainTabs(const std::vector<QWidget*>& widgets) {
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        if (!widget) continue;
        if (previous) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

std::vector<QWidget*> tabStops(QWidget& parent) {
    std::vector<QWidget*> stops;
    for (QWidget* child : parent.findChildren<QWidget*>())
        if ((child->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) stops.push_back(child);
    return stops;
}

void closeWithKeys(QWidget& window, std::function<void()> close) {
    QWidget* target = &window;
    auto run = [target, close = std::move(close)] {
        if (close) {
            close();
        } else {
            target->close();
        }
    };
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, &window);
        shortcut->setObjectName(keys == QKeySequence(Qt::Key_Escape) ? "close-with-escape" : "close-with-ctrl-w");
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &window, run);
    }
}

void installWindowRoles() {
    static const bool installed = [] {
        QAccessible::installFactory(windowRole);
        return true;
    }();
    (void)installed;
}

}  // namespace vantle::KeyboardAccess
