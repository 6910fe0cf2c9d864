/*
 * Builds the shared parts of the row prompts into a column the caller passes in, and returns the
 * pointers the caller needs later; nothing is stored here between calls. Rows are put together
 * from makeLine, columnLine and rowCaption, while the caller records their inputs and open lines
 * in two maps. wipeInputs, dimWorkingLine and clearRows work on those maps, so they must match the
 * widgets in the list. clearRows belongs before a rebuild, and fitRowsToScreen after the window's
 * parts are in place, since it measures the whole layout.
 */
#include "VantleUI/Prompts/PlanRowsFrame.h"

#include "VantleUI/Prompts/ElidedLabel.h"

#include "VantleUI/Shell/ScreenFit.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QFont>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizePolicy>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace vantle::PlanRowsFrame {

QPushButton* addPasteRow(QWidget* window, QVBoxLayout* column, const QString& prefix, const QString& toolTip) {
    auto* pasteRow = new QHBoxLayout;
    pasteRow->setSpacing(12);
    auto* pasteCaption =
        PromptWidgets::label(window, prefix + "-paste-caption", "For batch entry, copy one value per displayed row in this exact order.");
    pasteCaption->setFont(PromptWidgets::caption(window->font()));
    PromptWidgets::setSecondary(pasteCaption);
    // It takes the room the button leaves and wraps there, as a large font needs.
    pasteCaption->setWordWrap(true);
    pasteRow->addWidget(pasteCaption, 1, Qt::AlignVCenter);
    auto* paste = new QPushButton("Paste All Values", window);
    paste->setObjectName(prefix + "-paste-values");
    paste->setIcon(window->style()->standardIcon(QStyle::SP_FileDialogContentsView));
    paste->setToolTip(toolTip);
    paste->setAccessibleName("Paste All Values");
    pasteRow->addWidget(paste, 0, Qt::AlignVCenter);
    column->addLayout(pasteRow);
    return paste;
}

Rows addRows(QWidget* window, QVBoxLayout* column, QWidget* header, const QString& prefix, int height) {
    auto* scroll = new QScrollArea(window);
    scroll->setObjectName(prefix + "-rows");
    // The host follows the viewport's width, so rows are laid out to fit and need no horizontal
    // scroll bar.
    scroll->setWidgetResizable(true);
    // The bar is always present because the header's right inset counts its width. With a 1 px
    // frame and a 15 px bar the header is inset by 1 px on the left and 16 px on the right; a bar
    // that came and went would shift the columns from under their headings.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(height);
    auto* host = new QWidget(scroll);
    auto* layout = new QVBoxLayout(host);
    layout->setSpacing(6);
    layout->setContentsMargins(0, 2, 0, 2);
    scroll->setWidget(host);
    column->addWidget(scroll);
    // The rows start inside the scroll area's frame; the header starts there too.
    header->setContentsMargins(scroll->frameWidth(), 0, scroll->frameWidth() + scroll->verticalScrollBar()->sizeHint().width(), 0);
    return Rows{scroll, host, layout};
}

PromptWidgets::ButtonRow addFooter(QWidget* window, QVBoxLayout* column, const QString& prefix, const QString& primaryTitle,
                                   const QString& hintText) {
    auto buttons = PromptWidgets::buttonRow(window, "Close", primaryTitle, prefix + "-close", prefix + "-submit");
    auto* hint = PromptWidgets::label(window, prefix + "-hint", hintText);
    hint->setFont(PromptWidgets::caption(window->font()));
    PromptWidgets::setSecondary(hint);
    // Between the buttons it takes the room they leave and wraps there: at a large font the
    // prompt's width would otherwise cut it off.
    hint->setWordWrap(true);
    // Ignored keeps a long hint from asking for its full width and widening the window; height for
    // width lets it ask for more lines instead.
    QSizePolicy fills(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fills.setHeightForWidth(true);
    hint->setSizePolicy(fills);
    // Inserting at 1 moves the item that stood there to 2, which is where the next step looks for
    // the spacer.
    buttons.row->insertWidget(1, hint, 1);
    // The hint is the row's flexible space now.
    if (QLayoutItem* spacer = buttons.row->itemAt(2); spacer && spacer->spacerItem()) delete buttons.row->takeAt(2);
    column->addLayout(buttons.row);
    return buttons;
}

void fitRowsToScreen(QWidget& window, QScrollArea& scroll) {
    const QRect available = ScreenFit::availableFor(window);
    // Without a known screen area there is nothing to fit to, and the list keeps its height.
    if (available.isEmpty()) return;
    // Applies pending layout changes first, so that the measurement below counts the rows just
    // added.
    window.layout()->activate();
    const int needed =
        window.layout()->hasHeightForWidth() ? window.layout()->totalHeightForWidth(window.minimumWidth()) : window.sizeHint().height();
    const int room = ScreenFit::fittedSize(QSize(window.minimumWidth(), needed), available, ScreenFit::assumedFrame()).height();
    // The list alone gives up the missing height. With 900 needed, room for 700 and a list of 380,
    // it becomes 180; a list of 240 would come to 40 and is held at 120.
    if (needed > room) scroll.setFixedHeight(std::max(120, scroll.height() - (needed - room)));
}

QLabel* addStatus(QWidget* window, QVBoxLayout* column, const QString& prefix) {
    QLabel* status = PromptWidgets::label(window, prefix + "-status");
    status->setFont(PromptWidgets::caption(window->font()));
    PromptWidgets::setSecondary(status);
    column->addWidget(status);
    return status;
}

// The map holds plain pointers that don't notice a deleted widget, so this must run while the
// inputs still exist. The entries stay in the map.
void wipeInputs(const RowInputs& inputs) {
    for (const auto& [id, input] : inputs)
        if (input) PromptWidgets::wipe(*input);
}

Line makeLine(QWidget* host, const std::string& name, int spacing, const std::optional<std::string>& message) {
    auto* widget = new QWidget(host);
    widget->setObjectName(QString::fromStdString(name));
    if (message) {
        widget->setToolTip(PromptWidgets::plainToolTip(QString::fromStdString(*message)));
        widget->setAccessibleDescription(QString::fromStdString(*message));
    }
    auto* layout = new QHBoxLayout(widget);
    // No margins, so the first column starts at the host's edge, where the header's inset expects
    // it.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return Line{widget, layout};
}

ElidedLabel* columnLine(const QString& text, const QFont& font, QWidget* parent, int width) {
    auto* label = new ElidedLabel(Qt::ElideMiddle, 1, parent);
    label->setFont(font);
    label->setText(text);
    // Plain text, so a name that contains something like <b> is shown as written.
    label->setTextFormat(Qt::PlainText);
    if (width > 0) {
        label->setFixedWidth(width);
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    return label;
}

QLabel* rowCaption(const QString& text, const QFont& font, QWidget* parent, const char* colour) {
    auto* label = PromptWidgets::label(parent, {}, text);
    label->setFont(font);
    if (colour) {
        label->setStyleSheet(QString("color: %1;").arg(colour));
    } else {
        PromptWidgets::setSecondary(label);
    }
    return label;
}

// An empty optional equals no string, so with no row being worked on the result is 1.0. With "r2"
// being worked on, "r2" gets 0.6 and "r1" gets 1.0.
double lineOpacity(const std::optional<std::string>& workingRowId, const std::string& rowId) { return workingRowId == rowId ? 0.6 : 1.0; }

void dimWorkingLine(const OpenLines& lines, const std::optional<std::string>& workingRowId) {
    for (const auto& [id, line] : lines) {
        // The entry turns null by itself when its line is deleted.
        if (!line) continue;
        const double opacity = lineOpacity(workingRowId, id);
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(line->graphicsEffect());
        if (opacity >= 1.0) {
            // Qt deletes the installed effect when null is set, so it needs no delete here.
            if (effect) line->setGraphicsEffect(nullptr);
            continue;
        }
        // An effect from an earlier call is used again; a new one belongs to the line once it is
        // set.
        if (!effect) {
            effect = new QGraphicsOpacityEffect(line);
            line->setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    }
}

void addSettledDivider(QWidget* host, QVBoxLayout* layout) {
    layout->addSpacing(4);
    layout->addWidget(WindowParts::sunkenDivider(host));
    layout->addSpacing(4);
}

void clearRows(QVBoxLayout* layout, RowInputs& inputs, OpenLines& openLines) {
    // Has to come before the maps are cleared and the widgets are scheduled for deletion, since
    // the map is the way to reach the inputs.
    wipeInputs(inputs);
    inputs.clear();
    openLines.clear();
    while (auto* item = layout->takeAt(0)) {
        // A layout item doesn't own its widget, so the two are deleted separately. Spacers and the
        // closing stretch have no widget, and just their item goes.
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
}

}  // namespace vantle::PlanRowsFrame
