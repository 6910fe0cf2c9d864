#pragma once

// The frame the prompts share that take a plan's rows one value each: the batch-entry line above
// the rows, the scrolling list of rows under its column header, the closing line of buttons with
// a hint between them, and the list's fit to a short screen. Each part's object names start with
// the prompt's own prefix ("<prefix>-rows", "<prefix>-submit", ...).

#include "Vantle/Projects/ValuesOnlyPaste.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace vantle::PlanRowsFrame {

// A caption that wraps in the room the button leaves, and "Paste All Values" beside it
// ("<prefix>-paste-caption", "<prefix>-paste-values"). Returns the button; the caller connects it.
QPushButton* addPasteRow(QWidget* window, QVBoxLayout* column, const QString& prefix, const QString& toolTip);

struct Rows {
    QScrollArea* scroll;
    QWidget* host;
    QVBoxLayout* layout;
};
// The scrolling list ("<prefix>-rows", `height` px tall), added to the column under `header`,
// which is inset to stand over the rows inside the list's frame and beside its scroll bar.
Rows addRows(QWidget* window, QVBoxLayout* column, QWidget* header, const QString& prefix, int height);

// The status line under the list ("<prefix>-status"), a caption in the secondary colour.
QLabel* addStatus(QWidget* window, QVBoxLayout* column, const QString& prefix);

// "Close" and the primary button ("<prefix>-close", "<prefix>-submit"), with the hint
// ("<prefix>-hint") between them as the row's flexible space.
PromptWidgets::ButtonRow addFooter(QWidget* window, QVBoxLayout* column, const QString& prefix, const QString& primaryTitle,
                                   const QString& hint);

// On a screen too short for the whole prompt (a large font, a 2x scale) the list gives up
// height, down to a few rows, so the window keeps its title bar and buttons on the screen.
void fitRowsToScreen(QWidget& window, QScrollArea& scroll);

// The sunken rule, with a little room on each side, that parts the rows still open from the
// settled rows under them in the list `host` lays out with `layout`.
void addSettledDivider(QWidget* host, QVBoxLayout* layout);

// The rows' inputs by row id, and the lines of the rows still open.
using RowInputs = std::map<std::string, QLineEdit*>;
using OpenLines = std::map<std::string, QPointer<QWidget>>;

// Wipes what every row's input holds.
void wipeInputs(const RowInputs& inputs);
// Empties the list before its rows are built again: the inputs wiped and forgotten, the open
// lines forgotten, and every row widget deleted once the event being handled has returned.
void clearRows(QVBoxLayout* layout, RowInputs& inputs, OpenLines& openLines);

// Shows the values pasted for the open rows, in their order, each in its row's input, masked as
// typed ones are.
template <typename Row>
void showPastedValues(const RowInputs& inputs, const std::vector<Row>& openRows, std::string_view pasted) {
    const auto values = ValuesOnlyPaste::pieces(pasted, static_cast<std::int64_t>(openRows.size()));
    for (std::size_t index = 0; index < values.size() && index < openRows.size(); ++index) {
        const auto input = inputs.find(openRows[index].resolved.rowId);
        if (input != inputs.end())
            input->second->setText(QString::fromUtf8(values[index].data(), static_cast<qsizetype>(values[index].size())));
    }
}

}  // namespace vantle::PlanRowsFrame
