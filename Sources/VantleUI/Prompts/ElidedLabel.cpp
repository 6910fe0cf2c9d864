#include "VantleUI/Prompts/ElidedLabel.h"

#include "VantleUI/Prompts/PromptWidgets.h"

#include <QFontMetrics>
#include <QFontMetricsF>

#include <cmath>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTextOption>

namespace vantle {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, int maxLines, QWidget* parent)
    : QLabel(parent), mode_(mode), maxLines_(std::max(1, maxLines)) {
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(maxLines_ > 1);
    setSizePolicy(policy);
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setText(const QString& text) {
    full_ = text;
    // The full text, shown as it is: the tool tip would otherwise take a text that looks like
    // markup (a peer's name, an agent's reason) as markup. A reason a peer wrote may be long: the
    // tip shows as much of it as a prompt shows of a reason.
    const QString cut = QString::fromStdString(PromptWidgets::displayCut(text.toStdString()));
    setToolTip(PromptWidgets::plainToolTip(cut));
    // A screen reader reads the text itself, not the tool tip's markup.
    setAccessibleDescription(cut);
    refresh();
    updateGeometry();
}

QString ElidedLabel::shownText(int width) const {
    if (width <= 0) return full_;
    const QFontMetrics metrics(font());
    if (maxLines_ == 1) return metrics.elidedText(full_, mode_, width);
    QTextLayout layout(full_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (int index = 0; index < maxLines_; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const bool last = index == maxLines_ - 1;
        if (last && line.textStart() + line.textLength() < full_.size()) {
            lines << metrics.elidedText(full_.mid(line.textStart()).simplified(), Qt::ElideRight, width);
        } else {
            lines << full_.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    return lines.join('\n');
}

int ElidedLabel::heightForWidth(int width) const {
    const int lines = full_.isEmpty() ? 1 : static_cast<int>(shownText(width).count('\n')) + 1;
    const QMargins margins = contentsMargins();
    // Rounded up, and a pixel more: at fractional sizes a whole-pixel line height would clip the
    // descenders (an underscore) of the last line.
    const QFontMetricsF metrics(font());
    return static_cast<int>(std::ceil(metrics.lineSpacing() * lines)) + 1 + margins.top() + margins.bottom();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize ElidedLabel::sizeHint() const {
    if (maxLines_ == 1) return {0, QLabel::sizeHint().height()};
    return {0, heightForWidth(width())};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

void ElidedLabel::refresh() { QLabel::setText(shownText(contentsRect().width())); }

}  // namespace vantle
