#pragma once

// The two grids of the 24 words: the display grid shows them numbered 1 to 24, four to a row;
// the confirmation grid takes them back in 24 masked fields and marks the positions found wrong.

#include <QString>
#include <QWidget>

#include <set>
#include <vector>

class QFont;
class QLabel;

namespace vantle {

// The system's fixed-width font at the size of `base` (the window's font, which a person may
// have made larger), so that the words grow with the text around them.
QFont wordsFont(const QFont& base);

class ClipboardDeniedTextField;

class RecoveryPhraseDisplayGrid : public QWidget {
    Q_OBJECT
public:
    explicit RecoveryPhraseDisplayGrid(QWidget* parent = nullptr);
    // The words, separated by spaces; empty pieces are dropped. The previous cells are wiped.
    void setPhrase(const QString& phrase);
    int wordCount() const noexcept { return static_cast<int>(cells_.size()); }

    // Whether accessibility clients read the words. Off, each cell reads "Word N" and no word:
    // any program of the person may be such a client. Only the person turns it on, for a screen
    // reader.
    void setWordsReadable(bool readable);
    bool wordsReadable() const noexcept { return readable_; }

private:
    void clearCells();
    void nameCells();
    std::vector<QWidget*> cells_;
    QStringList words_;
    bool readable_ = false;
};

class RecoveryPhraseConfirmationGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int wordCount = 24;
    explicit RecoveryPhraseConfirmationGrid(QWidget* parent = nullptr);

    // What the fields show: the words by position (missing ones read as empty) and the positions
    // marked wrong.
    void setWords(const std::vector<QString>& words);
    void setMismatchIndexes(const std::set<int>& indexes);
    const std::set<int>& mismatchIndexes() const noexcept { return mismatches_; }
    ClipboardDeniedTextField* field(int index) const { return fields_.at(static_cast<std::size_t>(index)); }

signals:
    // The person changed the word at a position; its mark, if any, is already gone.
    void wordEdited(int index, const QString& word);

private:
    void showMark(int index);
    std::vector<ClipboardDeniedTextField*> fields_;
    std::vector<QLabel*> numbers_;
    std::vector<QWidget*> cells_;
    std::set<int> mismatches_;
};

}  // namespace vantle
