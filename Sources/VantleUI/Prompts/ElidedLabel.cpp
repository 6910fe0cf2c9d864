#include "VantleUI/Prompts/ElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace vantle {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setWordWrap(false);
}

void ElidedLabel::setText(const QString& text) {
    full_ = text;
    setToolTip(text);
    refresh();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize ElidedLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

void ElidedLabel::refresh() {
    const int width = contentsRect().width();
    QLabel::setText(width > 0 ? fontMetrics().elidedText(full_, mode_, width) : full_);
}

}  // namespace vantle
