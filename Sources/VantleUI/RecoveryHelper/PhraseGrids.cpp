/*
 * Lays out recovery words in numbered cells, both for reading and for typing them back. The
 * display grid rebuilds its cells on every new phrase and keeps a parallel list of the words, from
 * which it names the cells for accessibility clients. The confirmation grid builds its cells once
 * and then only changes their text and marks. Its edits leave as a signal, and the window answers
 * by pushing the model's words and mismatches back in. Cell, number and field vectors share one
 * zero-based index, while people see that index plus one.
 */
#include "VantleUI/RecoveryHelper/PhraseGrids.h"

#include "VantleUI/RecoveryHelper/NoClipboardFields.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

namespace vantle {

namespace {

// Used both for the column stretch and for turning an index into a row and column, so the two
// cannot drift apart; 24 words fill six rows.
constexpr int gridColumns = 4;

QGridLayout* phraseGridLayout(QWidget* owner) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    for (int column = 0; column < gridColumns; ++column) grid->setColumnStretch(column, 1);
    return grid;
}

// The number takes the words' font at 0.85 of its size, so 12 points gives 10.2, and grows with
// the window's font as the words do.
QLabel* positionLabel(int number, QWidget* parent) {
    auto* label = new QLabel(QString::number(number), parent);
    QFont font = wordsFont(parent->font());
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setMinimumWidth(20);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

QFont wordsFont(const QFont& base) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The larger size wins: a 14-point base lifts a 10-point fixed font to 14, while a 9-point
    // base leaves it at 10. A base sized in pixels reports -1 and changes nothing.
    if (base.pointSizeF() > font.pointSizeF()) font.setPointSizeF(base.pointSizeF());
    return font;
}

RecoveryPhraseDisplayGrid::RecoveryPhraseDisplayGrid(QWidget* parent) : QWidget(parent) {
    phraseGridLayout(this);
    setAccessibleName(tr("Recovery Phrase"));
}

void RecoveryPhraseDisplayGrid::clearCells() {
    // The labels held the words: their text is overwritten before they go.
    for (QWidget* cell : cells_) {
        for (QLabel* label : cell->findChildren<QLabel*>()) {
            QString text = label->text();
            text.fill(QChar(0));
            label->setText(text);
            label->clear();
        }
        cell->setAccessibleName(QString());
        // Deleting the cell also deletes its labels and takes it out of the grid layout, which
        // frees its place for the next phrase.
        delete cell;
    }
    // From here wordCount() is 0, which the window reads as a grid still to be filled.
    cells_.clear();
    for (QString& word : words_) word.fill(QChar(0));
    words_.clear();
}

void RecoveryPhraseDisplayGrid::setWordsReadable(bool readable) {
    if (readable == readable_) return;
    readable_ = readable;
    nameCells();
}

void RecoveryPhraseDisplayGrid::nameCells() {
    // Cells and words are matched by index, and the double bound keeps the lookup in range should
    // their counts differ.
    for (std::size_t i = 0; i < cells_.size() && i < static_cast<std::size_t>(words_.size()); ++i) {
        const QString position = tr("Word %1").arg(i + 1);
        cells_[i]->setAccessibleName(readable_ ? tr("Word %1, %2").arg(i + 1).arg(words_[static_cast<qsizetype>(i)]) : position);
    }
}

// An empty phrase just leaves the grid without cells, which is how the window clears it. The
// readable choice survives a new phrase and applies to its cells too.
void RecoveryPhraseDisplayGrid::setPhrase(const QString& phrase) {
    clearCells();
    // The constructor installed this layout through phraseGridLayout, so the cast holds as long as
    // nothing replaces it.
    auto* grid = static_cast<QGridLayout*>(layout());
    const QStringList words = phrase.split(QChar(' '), Qt::SkipEmptyParts);
    words_ = words;
    for (qsizetype i = 0; i < words.size(); ++i) {
        auto* cell = new QWidget(this);
        cell->setObjectName(QStringLiteral("recoveryWordCell"));
        cell->setAttribute(Qt::WA_StyledBackground, true);
        // The id selector keeps the background and rounding on the cell; a bare rule would also
        // reach the labels inside it.
        cell->setStyleSheet(QStringLiteral("#recoveryWordCell { background: palette(alternate-base); border-radius: 7px; }"));
        // At least the cell's own height; more where a large font needs it.
        cell->setMinimumHeight(34);
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(8, 0, 8, 0);
        row->setSpacing(8);
        row->addWidget(positionLabel(static_cast<int>(i) + 1, cell));
        auto* word = new QLabel(words[i], cell);
        QFont font = wordsFont(cell->font());
        font.setWeight(QFont::Medium);
        word->setFont(font);
        // Shown, never selectable: a selected word would reach the X selection.
        word->setTextInteractionFlags(Qt::NoTextInteraction);
        // A label reads its text to accessibility clients unless it has a name of its own: the
        // word is read only through the cell, and only when the person chose it.
        word->setAccessibleName(tr("Word %1").arg(i + 1));
        row->addWidget(word, 1);
        // Index 5, the sixth word, lands in row 1, column 1.
        grid->addWidget(cell, static_cast<int>(i) / gridColumns, static_cast<int>(i) % gridColumns);
        cells_.push_back(cell);
    }
    // Runs last because it needs both the words and all their cells.
    nameCells();
}

RecoveryPhraseConfirmationGrid::RecoveryPhraseConfirmationGrid(QWidget* parent) : QWidget(parent) {
    auto* grid = phraseGridLayout(this);
    setAccessibleName(tr("Recovery Phrase confirmation"));
    for (int i = 0; i < wordCount; ++i) {
        auto* cell = new QWidget(this);
        cell->setObjectName(QStringLiteral("confirmationCell"));
        cell->setAttribute(Qt::WA_StyledBackground, true);
        cell->setMinimumHeight(36);
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(6, 0, 6, 0);
        row->setSpacing(6);
        QLabel* number = positionLabel(i + 1, cell);
        row->addWidget(number);
        auto* field = new ClipboardDeniedTextField(cell);
        field->setWordIndex(i);
        field->setPlaceholderText(tr("word"));
        field->setMinimumHeight(24);
        field->setFont(wordsFont(cell->font()));
        field->setAccessibleName(tr("Recovery Phrase word %1").arg(i + 1));
        row->addWidget(field, 1);
        // textEdited fires for the person's typing but not for setText, so setWords does not come
        // back as an edit. The mark goes before the signal, since a listener may set new marks
        // while handling it.
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString& word) {
            if (mismatches_.erase(i) > 0) showMark(i);
            emit wordEdited(i, word);
        });
        grid->addWidget(cell, i / gridColumns, i % gridColumns);
        fields_.push_back(field);
        numbers_.push_back(number);
        cells_.push_back(cell);
        // Needs this index present in all three vectors, hence after the pushes; it draws the
        // plain border.
        showMark(i);
    }
}

// A shorter list empties the remaining fields, and entries past the 24th are ignored.
void RecoveryPhraseConfirmationGrid::setWords(const std::vector<QString>& words) {
    for (int i = 0; i < wordCount; ++i) {
        const QString word = static_cast<std::size_t>(i) < words.size() ? words[static_cast<std::size_t>(i)] : QString();
        // An equal text is left alone, so typing is not disturbed.
        if (fields_[static_cast<std::size_t>(i)]->text() != word) fields_[static_cast<std::size_t>(i)]->setText(word);
    }
}

void RecoveryPhraseConfirmationGrid::setMismatchIndexes(const std::set<int>& indexes) {
    mismatches_ = indexes;
    // Every cell is redrawn, not just the new mismatches, so positions that left the set lose
    // their mark.
    for (int i = 0; i < wordCount; ++i) showMark(i);
}

// Draws one cell from mismatches_, which must be updated first. The index is not checked and must
// lie between 0 and 23.
void RecoveryPhraseConfirmationGrid::showMark(int index) {
    const bool wrong = mismatches_.count(index) > 0;
    QWidget* cell = cells_[static_cast<std::size_t>(index)];
    cell->setProperty("mismatch", wrong);
    // The red of the status line: a lighter one on a dark window, where the deep red reads poorly.
    const QString red = palette().color(QPalette::Window).lightness() < 128 ? QStringLiteral("#ff6961") : QStringLiteral("#d70015");
    cell->setStyleSheet(wrong ? QStringLiteral("#confirmationCell { border: 2px solid %1; border-radius: 7px; }").arg(red)
                              : QStringLiteral("#confirmationCell { border: 1px solid palette(mid); border-radius: 7px; }"));
    QLabel* number = numbers_[static_cast<std::size_t>(index)];
    // A style sheet's colour reaches the placeholder role at half strength: the red number is
    // drawn in the text role.
    if (wrong) {
        number->setStyleSheet(QStringLiteral("color: %1;").arg(red));
        number->setForegroundRole(QPalette::WindowText);
    } else {
        number->setStyleSheet(QString());
        number->setForegroundRole(QPalette::PlaceholderText);
    }
    // Gives the mark in words as well, for someone who cannot see the red; an empty description
    // takes it back.
    fields_[static_cast<std::size_t>(index)]->setAccessibleDescription(wrong ? tr("Does not match") : QString());
}

}  // namespace vantle
