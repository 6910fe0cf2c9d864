#pragma once

// The fields that show and take Recovery Phrase words. No word may leave the helper, so they
// refuse every way text leaves or enters a field other than typing: copy, cut and paste by key
// (Ctrl+C/X/V with any other modifier, Ctrl+Insert, Shift+Insert, Shift+Delete), by context menu
// (the items are shown disabled), by middle click (the X selection), and by dragging either way.
// A refused key beeps and changes nothing.
//
// ClipboardDeniedTextField shows bullets, one per user-perceived character, whenever it is
// masked and holds text; it is masked from creation. Accessibility clients read one fixed text
// of either field, masked or not, whatever it holds, and get no text event of it: a word's length
// would narrow the word list (SecretTextField::hideLengthOverAccessibility).
// ClipboardDeniedSecureTextField is always masked. Both keep the input method off
// (SecretTextField), the word shown while it is edited included.

#include "VantleUI/Fields/SecretTextField.h"

class QContextMenuEvent;
class QKeyEvent;
class QMouseEvent;

namespace vantle {

// The bullets that stand for `text`: one U+2022 per user-perceived character.
QString recoveryMaskBullets(const QString& text);

class ClipboardDeniedTextField : public SecretTextField {
    Q_OBJECT
public:
    explicit ClipboardDeniedTextField(QWidget* parent = nullptr);

    bool masksValue() const noexcept { return masksValue_; }
    void setMasksValue(bool masks);

    // The position of the word this field takes (0 to 23), or -1 for a field that stays masked
    // while it is edited. A word at a position is shown in clear while it is edited.
    int wordIndex() const noexcept { return wordIndex_; }
    void setWordIndex(int index) noexcept { wordIndex_ = index; }

    // Whether a key event asks for copy, cut or paste.
    static bool isClipboardKey(const QKeyEvent& event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyMask();

    bool masksValue_ = true;
    int wordIndex_ = -1;
};

class ClipboardDeniedSecureTextField : public ClipboardDeniedTextField {
    Q_OBJECT
public:
    explicit ClipboardDeniedSecureTextField(QWidget* parent = nullptr);
};

// Keeps this process from owning the clipboard or the X selection: whatever a widget puts there
// (a library's selection of text, a shortcut a field did not see) is taken back at once, before
// the event loop can answer another program's request for it. Installed once, at start.
void denyClipboardOwnership();

}  // namespace vantle
