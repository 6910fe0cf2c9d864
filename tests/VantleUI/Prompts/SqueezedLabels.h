#pragma once

// Which lines of a prompt got less height than their text needs at the width they were given: a
// window whose height was fixed before a line appeared squeezes the others instead of growing.

#include <QLabel>
#include <QWidget>

#include <string>
#include <vector>

namespace vantle::testing {

// The visible labels of `window` shorter than their text: a wrapping label than its height for
// its width, any other than its size hint. Each is named by its object name and its text.
inline std::vector<std::string> squeezedLabels(const QWidget& window) {
    std::vector<std::string> squeezed;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        const int needed = label->hasHeightForWidth() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        if (label->height() < needed) {
            squeezed.push_back(label->objectName().toStdString() + " \"" + label->text().toStdString() + "\" " +
                               std::to_string(label->height()) + " < " + std::to_string(needed));
        }
    }
    return squeezed;
}

}  // namespace vantle::testing
