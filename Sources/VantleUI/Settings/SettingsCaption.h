#pragma once

// The explanation under a settings control: wrapped, a tenth smaller than the label's font, in
// the placeholder colour.

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QString>

namespace vantle {

inline QLabel* settingsCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace vantle
