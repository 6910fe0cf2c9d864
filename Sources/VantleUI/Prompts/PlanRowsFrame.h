#pragma once

// The frame the prompts share that take a plan's rows one value each: the batch-entry line above
// the rows, the scrolling list of rows under its column header, the closing line of buttons with
// a hint between them, and the list's fit to a short screen. Each part's object names start with
// the prompt's own prefix ("<prefix>-rows", "<prefix>-submit", ...).

#include "Vantle/Projects/ValuesOnlyPaste.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/QtClipboard.h"

#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QFont;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace vantle {
class ElidedLabel;
}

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

// A row's line in the list: named `name`, its columns laid out `spacing` apart; a row's message,
// when it is given, is the line's tool tip (shown literally) and its accessible description.
struct Line {
    QWidget* widget;
    QHBoxLayout* layout;
};
Line makeLine(QWidget* host, const std::string& name, int spacing, const std::optional<std::string>& message = std::nullopt);

// One line of a row's column, shortened in the middle, in plain text; `width` fixes its column
// (the layout then never lays the next column over it), 0 lets it fill the rest.
ElidedLabel* columnLine(const QString& text, const QFont& font, QWidget* parent, int width = 0);
// A caption of a row or of the column header, in `font`: in the secondary colour, or in `colour`
// (a CSS colour) when one is given.
QLabel* rowCaption(const QString& text, const QFont& font, QWidget* parent, const char* colour = nullptr);

// The opacity of a row's line: the row being worked on is dimmed, every other one is not.
double lineOpacity(const std::optional<std::string>& workingRowId, const std::string& rowId);
// Gives each open line its row's opacity; a line at full opacity carries no effect.
void dimWorkingLine(const OpenLines& lines, const std::optional<std::string>& workingRowId);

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

// Fills the open rows from the clipboard, one value per line: the model takes the values
// (pasteValuesInDisplayedOrder, which refuses a paste of another shape and then changes nothing),
// the inputs show them masked, and they leave the clipboard, read and used in one turn of the
// event loop so that it still holds what was pasted. An empty clipboard or a refused paste becomes
// the model's error message.
template <typename Model>
void pasteFromClipboard(Model& model, const RowInputs& inputs) {
    QtClipboard clipboard;
    std::optional<SecretBytes> text = clipboard.plainText();
    if (!text || text->empty()) return model.showErrorMessage("The clipboard does not contain values.");
    const std::string_view pasted(reinterpret_cast<const char*>(text->data()), text->size());
    const auto open = model.fillableRows();
    try {
        (void)model.pasteValuesInDisplayedOrder(pasted);
    } catch (const std::exception& error) {
        return model.showErrorMessage(error.what());
    }
    showPastedValues(inputs, open, pasted);
    clipboard.clearContents();
}

}  // namespace vantle::PlanRowsFrame
