/*
 * Drives the recovery phrase's input fields and grids with real key, focus and menu events, and
 * checks what leaves them through the clipboard, the screen and the accessibility interface. A
 * field has two separate states: whether its value is masked on screen, and what a screen reader
 * gets, which is the same fixed text in both. The confirmation grid is built from these fields and
 * unmasks the one that has the focus, while the display grid withholds its words from
 * accessibility names until told otherwise. The clipboard and the list of top-level windows are
 * shared by the whole process, so the tests set or tidy what they use.
 */
#include "VantleUI/RecoveryHelper/NoClipboardFields.h"
#include "VantleUI/RecoveryHelper/PhraseGrids.h"
#include "VantleUI/OffscreenApplication.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include <memory>

namespace vantle {
namespace {

struct ClipboardKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

// Copy, cut and paste each have more than one shortcut in Qt, such as Ctrl+X and Shift+Delete for
// cut. Refusing only the letter keys would leave the Insert and Delete forms working.
const ClipboardKey clipboardKeys[] = {
    {"Ctrl+C", Qt::Key_C, Qt::ControlModifier},
    {"Ctrl+X", Qt::Key_X, Qt::ControlModifier},
    {"Ctrl+V", Qt::Key_V, Qt::ControlModifier},
    {"Ctrl+Shift+V", Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier},
    {"Ctrl+Shift+C", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier},
    {"Ctrl+Insert", Qt::Key_Insert, Qt::ControlModifier},
    {"Shift+Insert", Qt::Key_Insert, Qt::ShiftModifier},
    {"Shift+Delete", Qt::Key_Delete, Qt::ShiftModifier},
};

TEST(NoClipboardFields, CopyCutAndPasteKeysChangeNeitherTheFieldNorTheClipboardMaskedOrShown) {
    testing::offscreenApplication();
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const bool secure : {false, true}) {
        for (const bool shown : {false, true}) {
            // The secure field is tried only masked, which leaves three cases: plain masked, plain
            // shown and secure masked. With eight keys each, that makes 24 key presses.
            if (secure && shown) continue;
            std::unique_ptr<ClipboardDeniedTextField> field =
                secure ? std::make_unique<ClipboardDeniedSecureTextField>() : std::make_unique<ClipboardDeniedTextField>();
            field->setText(QStringLiteral("abandon"));
            field->setMasksValue(!shown);
            for (const ClipboardKey& key : clipboardKeys) {
                SCOPED_TRACE(std::string(key.name) + (secure ? " secure" : " plain") + (shown ? " shown" : " masked"));
                // Field and clipboard start each key with different texts, so any leak shows: a
                // copy would turn the clipboard into "abandon", a paste would turn the field into
                // "outside", and a cut would empty the field.
                clipboard->setText(QStringLiteral("outside"));
                // Without a selection, copy and cut would do nothing in any line edit and the
                // check would prove nothing.
                field->selectAll();
                QTest::keyClick(field.get(), key.key, key.modifiers);
                EXPECT_EQ(field->text(), QStringLiteral("abandon"));
                EXPECT_EQ(clipboard->text(), QStringLiteral("outside"));
            }
            // Select-all still works, and a typed key still replaces the selection.
            field->deselect();
            // The selection was dropped just before, so having one now can only come from this
            // key.
            QTest::keyClick(field.get(), Qt::Key_A, Qt::ControlModifier);
            EXPECT_TRUE(field->hasSelectedText());
        }
    }
}

TEST(NoClipboardFields, TheContextMenuShowsCopyCutAndPasteDisabled) {
    testing::offscreenApplication();
    ClipboardDeniedTextField field;
    // A plain QLineEdit already disables copy and cut when its text is hidden or nothing is
    // selected. Showing and selecting the text leaves the field's own refusal as the reason for
    // the disabled entries.
    field.setMasksValue(false);
    field.setText(QStringLiteral("abandon"));
    field.selectAll();
    field.show();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), field.mapToGlobal(QPoint(4, 4)));
    // sendEvent returns once the handler has run, so the menu must open without blocking for the
    // search below to find it.
    QApplication::sendEvent(&field, &event);
    QMenu* menu = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QMenu*>(top); found != nullptr && found->isVisible()) menu = found;
    ASSERT_NE(menu, nullptr);
    int refused = 0;
    for (QAction* action : menu->actions()) {
        const QString name = action->objectName();
        if (name == QLatin1String("edit-copy") || name == QLatin1String("edit-cut") || name == QLatin1String("edit-paste")) {
            EXPECT_FALSE(action->isEnabled()) << name.toStdString();
            ++refused;
        }
        if (name == QLatin1String("select-all")) {
            EXPECT_TRUE(action->isEnabled());
        }
    }
    // Without this count, a missing or renamed entry would pass unnoticed, since the loop only
    // checks the names it finds.
    EXPECT_EQ(refused, 3);
    menu->close();
}

TEST(NoClipboardFields, AMaskedFieldShowsOneBulletPerPerceivedCharacterAndReportsOneFixedText) {
    testing::offscreenApplication();
    struct Row {
        const char* name;
        QString text;
        QString bullets;
    };
    // The second row is the letter e followed by U+0301, two code units that are seen as one
    // character, so it gives one bullet and not two.
    const Row rows[] = {
        {"three letters", QStringLiteral("abc"), QString(3, QChar(0x2022))},
        {"a letter with a combining accent", QString::fromUtf8("e\xcc\x81"), QString(1, QChar(0x2022))},
        {"empty", QString(), QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(recoveryMaskBullets(row.text), row.bullets);
        for (const bool secure : {false, true}) {
            std::unique_ptr<ClipboardDeniedTextField> field =
                secure ? std::make_unique<ClipboardDeniedSecureTextField>() : std::make_unique<ClipboardDeniedTextField>();
            field->setPlaceholderText(QStringLiteral("word"));
            field->setText(row.text);
            EXPECT_TRUE(field->masksValue());
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field.get());
            ASSERT_NE(accessible, nullptr);
            // Over the bus the field reads the same whatever it holds: a word's length would narrow it.
            const QString fixed = QString::fromLatin1(SecretTextField::hiddenLengthText);
            EXPECT_EQ(accessible->text(QAccessible::Value), fixed);
            // Each string contains the empty string, so the empty row looks for a control
            // character instead; otherwise it would fail whatever the name was.
            EXPECT_FALSE(accessible->text(QAccessible::Name).contains(row.text.isEmpty() ? QStringLiteral("\x01") : row.text));
            // The text interface a screen reader reads holds the same text, no caret and no selection.
            QAccessibleTextInterface* text = accessible->textInterface();
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text(0, -1), fixed);
            // The count is that of the fixed text, so "abc" does not show up as 3 here either.
            EXPECT_EQ(text->characterCount(), fixed.size());
            EXPECT_EQ(text->cursorPosition(), 0);
            field->selectAll();
            // Everything was just selected in the field, yet no selection is reported, because its
            // offsets would give away the word's length.
            EXPECT_EQ(text->selectionCount(), 0);
        }
    }
}

TEST(PhraseGrids, TheConfirmationGridShowsOnlyTheWordBeingEditedAndClearsAMarkOnEdit) {
    testing::offscreenApplication();
    QWidget window;
    auto* grid = new RecoveryPhraseConfirmationGrid(&window);
    // Gives the focus somewhere to go when it leaves the grid's field later on.
    auto* other = new QLineEdit(&window);
    other->move(0, 400);
    window.show();
    grid->setWords({QStringLiteral("abandon"), QStringLiteral("ability")});
    // Index 5 has no word yet and is marked all the same. Editing it must drop its own mark and
    // leave the one at index 1.
    grid->setMismatchIndexes({1, 5});
    std::vector<std::pair<int, QString>> edits;
    QObject::connect(grid, &RecoveryPhraseConfirmationGrid::wordEdited,
                     [&edits](int index, const QString& word) { edits.emplace_back(index, word); });
    // Fewer words than positions: the other fields read as empty.
    EXPECT_EQ(grid->field(0)->text(), QStringLiteral("abandon"));
    EXPECT_TRUE(grid->field(23)->text().isEmpty());
    // Indexes start at zero and the spoken numbers at one, so the last field, index 23, is word
    // 24.
    EXPECT_EQ(grid->field(23)->accessibleName(), QStringLiteral("Recovery Phrase word 24"));

    ClipboardDeniedTextField* fifth = grid->field(5);
    fifth->setFocus();
    // Focus changes arrive as events, so they are processed before the focus and the mask are
    // checked.
    QApplication::processEvents();
    ASSERT_TRUE(fifth->hasFocus());
    EXPECT_FALSE(fifth->masksValue());
    QTest::keyClicks(fifth, QStringLiteral("able"));
    EXPECT_EQ(fifth->displayText(), QStringLiteral("able"));
    // Shown on screen while it is typed, the word still reads as the fixed text to accessibility clients.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(fifth)->text(QAccessible::Value),
              QString::fromLatin1(SecretTextField::hiddenLengthText));
    EXPECT_EQ(grid->mismatchIndexes(), (std::set<int>{1}));
    ASSERT_FALSE(edits.empty());
    // Typing can report an edit for each letter, so the last report is the one that must carry the
    // whole word and its index.
    EXPECT_EQ(edits.back(), (std::pair<int, QString>{5, QStringLiteral("able")}));

    // Moving the focus away is enough to mask the word again; no call to the grid is needed.
    other->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(fifth->masksValue());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(fifth)->text(QAccessible::Value),
              QString::fromLatin1(SecretTextField::hiddenLengthText));
}

TEST(PhraseGrids, TheDisplayGridNumbersTheWordsAndDropsEmptyPieces) {
    testing::offscreenApplication();
    RecoveryPhraseDisplayGrid grid;
    // The double space and the trailing one leave two empty pieces. Split at single spaces this
    // gives five pieces, of which three are words, and the numbering must not skip over the empty
    // ones.
    grid.setPhrase(QStringLiteral("abandon  ability able "));
    EXPECT_EQ(grid.wordCount(), 3);
    const auto cells = grid.findChildren<QWidget*>(QStringLiteral("recoveryWordCell"));
    ASSERT_EQ(cells.size(), 3);
    // The words reach accessibility clients only once the person lets them.
    EXPECT_EQ(cells[1]->accessibleName(), QStringLiteral("Word 2"));
    grid.setWordsReadable(true);
    // The cells fetched earlier are used again, so changing readability must rename them in place
    // and not build new ones.
    EXPECT_EQ(cells[1]->accessibleName(), QStringLiteral("Word 2, ability"));
    grid.setWordsReadable(false);
    EXPECT_EQ(cells[1]->accessibleName(), QStringLiteral("Word 2"));
    // An empty phrase counts as no words, not as one empty word.
    grid.setPhrase(QString());
    EXPECT_EQ(grid.wordCount(), 0);
}

}  // namespace
}  // namespace vantle
