#pragma once

// What every window does for a person who works from the keyboard or with a screen reader:
// mnemonics (Alt + the underlined letter) on its buttons, check boxes, labelled inputs and menu
// entries, Escape and Ctrl+W to close it, and the accessible role of a window (AT-SPI otherwise
// reports a plain top-level widget as "filler", and a screen reader then skips its title).

#include <QString>

#include <functional>
#include <vector>

class QMenu;
class QWidget;

namespace vantle::KeyboardAccess {

// `text` shown as it is: an '&' it carries is doubled, so it reads as an ampersand, never as a mark.
QString literal(const QString& text);
// `text` with its mark removed, as the person reads it ("&&" reads as "&").
QString withoutMark(const QString& text);

// Gives each button, check box and buddy label under `root` that has no mark yet one on the
// first letter of its text that no other control of the window uses, in the order Tab visits
// them. Marks already present (and the letters they use) are kept, so a title that changes gets
// its letter again; run it again after such a change.
void assignMnemonics(QWidget& root);
// The same for a menu's entries. Entries whose `markLastProperty` is true (titles that come from
// elsewhere, such as an agent's request) get what letters the others leave.
void assignMnemonics(QMenu& menu);
extern const char* const markLastProperty;
// Takes a control that a rebuild replaces out of its window at once (it is deleted once its
// events are done, as it may be sending the notice that led here), so that the letters it holds
// go to what replaces it and only the new content is measured.
void discard(QWidget& widget);

// Tab visits `widgets` in this order (null entries are skipped): for controls made after the ones
// that follow them on screen.
void chainTabs(const std::vector<QWidget*>& widgets);
// The controls under `parent` that Tab stops at, in the order they were made.
std::vector<QWidget*> tabStops(QWidget& parent);

// Escape and Ctrl+W run `close` (or close the window when it is empty) while the window is active.
void closeWithKeys(QWidget& window, std::function<void()> close = {});

// Installs, once, the accessible description of the app's own top-level windows: a window or a
// dialog with its title as name, where AT-SPI would see an untitled filler.
void installWindowRoles();

}  // namespace vantle::KeyboardAccess
