#pragma once

// What the keyboard tests ask of any window: the letters its mnemonics use (each at most once),
// where Tab goes from a given control, and the accessible tree a screen reader reads.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vantle::testing {

// The marked character of a control's text, or 0 when it has none.
inline QChar mnemonicOf(const QString& text) {
    for (qsizetype at = 0; at + 1 < text.size(); ++at) {
        if (text[at] != u'&') continue;
        if (text[at + 1] == u'&') {
            ++at;
            continue;
        }
        return text[at + 1].toLower();
    }
    return QChar();
}

// Every button with a text of its own (one no other control of the window repeats) and every
// label that names an input carries a mark, and no letter serves two controls.
inline void expectMnemonicsOnePerLetter(QWidget& window) {
    std::map<QString, int> uses;
    std::vector<QString> texts;
    for (auto* button : window.findChildren<QAbstractButton*>())
        if (!button->text().isEmpty()) texts.push_back(button->text());
    for (auto* label : window.findChildren<QLabel*>())
        if (label->buddy()) texts.push_back(label->text());
    for (const QString& text : texts) {
        QString plain = text;
        plain.remove(u'&');
        ++uses[plain];
    }
    std::map<QChar, QString> letters;
    for (const QString& text : texts) {
        QString plain = text;
        plain.remove(u'&');
        const QChar letter = mnemonicOf(text);
        if (uses[plain] > 1) continue;
        EXPECT_FALSE(letter.isNull()) << "no mnemonic on " << plain.toStdString();
        if (letter.isNull()) continue;
        auto [at, added] = letters.emplace(letter, plain);
        EXPECT_TRUE(added) << plain.toStdString() << " and " << at->second.toStdString() << " share '" << QString(letter).toStdString()
                           << "'";
    }
}

// The controls Tab reaches from `start`, `count` presses in a row (the keys as a person presses them).
inline std::vector<QWidget*> tabFrom(QWidget* start, int count) {
    QWidget* window = start->window();
    QApplication::setActiveWindow(window);
    start->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited;
    for (int i = 0; i < count; ++i) {
        QWidget* focused = window->focusWidget();
        QTest::keyClick(focused ? focused : window, Qt::Key_Tab);
        visited.push_back(window->focusWidget());
    }
    return visited;
}

struct AccessibleNode {
    QAccessible::Role role;
    std::string name;
    std::string value;
    std::string description;
    std::string text;  // what the text interface reads out, where there is one
    int depth;
};

// The accessible tree under `root`, depth first.
inline void collectAccessible(QAccessibleInterface* node, int depth, std::vector<AccessibleNode>& into) {
    if (!node || depth > 40) return;
    AccessibleNode entry{node->role(),
                         node->text(QAccessible::Name).toStdString(),
                         node->text(QAccessible::Value).toStdString(),
                         node->text(QAccessible::Description).toStdString(),
                         {},
                         depth};
    if (auto* text = node->textInterface()) entry.text = text->text(0, text->characterCount()).toStdString();
    into.push_back(entry);
    for (int i = 0; i < node->childCount(); ++i) collectAccessible(node->child(i), depth + 1, into);
}

inline std::vector<AccessibleNode> accessibleTree(QWidget& window) {
    std::vector<AccessibleNode> nodes;
    collectAccessible(QAccessible::queryAccessibleInterface(&window), 0, nodes);
    return nodes;
}

}  // namespace vantle::testing
