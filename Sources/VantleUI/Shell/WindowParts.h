#pragma once

// The small widgets the windows and prompts build their columns from, made the same way in each:
// the sunken rule between sections, a heading in the window's font made demi-bold or bold, and a
// wrapped line in the secondary (placeholder) colour, a list that scrolls down only; and the clear
// square a drawn symbol is painted on.

#include <QPixmap>

class QFrame;
class QLabel;
class QScrollArea;
class QString;
class QWidget;

class QMessageBox;

namespace vantle::WindowParts {

// A horizontal sunken rule.
QFrame* sunkenDivider(QWidget* parent);
// `text` in the parent's font, demi-bold.
QLabel* demiBoldLabel(const QString& text, QWidget* parent);
// The widget's own font made bold: a window's or a card's heading.
void embolden(QWidget* widget);
// A frameless scroll area named `objectName` whose content takes its width and scrolls down only.
QScrollArea* downwardScroll(QWidget* parent, const QString& objectName);
// `text`, wrapped, in the palette's placeholder colour.
QLabel* secondaryLabel(const QString& text, QWidget* parent);
// A transparent square `side` units wide, at the screen's device pixel ratio `ratio`.
QPixmap transparentSquare(int side, qreal ratio);

// Makes a message box modal to its window alone. QMessageBox's own setWindowModality turns such a
// box into a sheet, which Qt's Wayland client draws without a title bar.
void windowModal(QMessageBox& box);

}  // namespace vantle::WindowParts
