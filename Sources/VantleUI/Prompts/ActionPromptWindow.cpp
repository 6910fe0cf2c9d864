#include "VantleUI/Prompts/ActionPromptWindow.h"

#include "VantleUI/Fields/PersonalButtons.h"

#include "Vantle/VaultModel/Lang.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/VantleAppDelegate.h"
#include "VantleUI/Tray/FallbackWindow.h"
#include "VantleUI/Shell/ScreenFit.h"
#include "VantleUI/Palette/CompositorSizing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace vantle {

namespace {

// The gap between the prompt and the edges of the screen's free area.
constexpr int edgeGap = 12;
// What a title bar takes beside its title: the close button, a window icon, their margins.
constexpr int titleBarReserve = 96;

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

QPoint ActionPromptPlacement::topRightOrigin(const QRect& available, const QSize& frame) {
    const int x = available.left() + std::max(0, available.width() - frame.width() - edgeGap);
    const int y = available.top() + std::min(edgeGap, available.height() - frame.height());
    return {x, y};
}

// On Wayland the compositor places windows: move() does nothing there, so a prompt opens where the
// compositor puts it, and it cannot be kept above other windows either.
void ActionPromptPlacement::positionTopRight(QWidget& window) {
    // A move sets the widget's own size along with the place, which a compositor's maximized
    // size may not take.
    if (CompositorSizing::compositorHoldsSize(window)) return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* screen = screens.isEmpty() ? window.screen() : screens.first();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QSize frame = window.frameGeometry().size();
    const QPoint origin = topRightOrigin(screen->availableGeometry(), frame);
    // move() places the frame's top-left corner.
    window.move(origin);
}

bool ActionPromptPresentation::isAmbientTitle(const std::string& title, const std::set<std::string, std::less<>>& navigationTitles) {
    return navigationTitles.contains(title) || endsWith(title, "Settings") || endsWith(title, "Preferences");
}

std::vector<QWidget*> ActionPromptPresentation::withdrawAmbientSurfaces(const QWidget& prompt) {
    const auto titles = VantleAppDelegate::navigationWindowTitles(Lang::current());
    std::vector<QWidget*> taken;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == &prompt || !window->isVisible() || dynamic_cast<FallbackWindow*>(window)) continue;
        // The prompt's own dialogs (its error alert) belong to it.
        if (window->parentWidget() && window->parentWidget()->window() == &prompt) continue;
        if (isAmbientTitle(window->windowTitle().toStdString(), titles)) taken.push_back(window);
    }
    for (QWidget* window : taken) window->hide();
    return taken;
}

void ActionPromptPresentation::sizeToFitContent(QWidget& window) {
    QLayout* layout = window.layout();
    if (!layout) return;
    // Maximized or full screen on Wayland, the window keeps the compositor's size; its layout
    // fills it.
    if (CompositorSizing::compositorHoldsSize(window)) return;
    layout->activate();
    QSize fitting = window.sizeHint();
    // A prompt of fixed width (wrapping text) is as tall as its content is at that width.
    if (window.minimumWidth() == window.maximumWidth()) {
        fitting.setWidth(window.minimumWidth());
        if (layout->hasHeightForWidth()) fitting.setHeight(layout->totalHeightForWidth(fitting.width()));
    }
    if (!fitting.isValid() || fitting.width() <= 0 || fitting.height() <= 0) return;
    // Never taller than the screen's free area (a large font, a 2x scale): a list that can
    // shrink then scrolls instead of the window's title bar leaving the screen.
    const QRect available = ScreenFit::availableFor(window);
    if (!available.isEmpty()) {
        const QSize room = ScreenFit::fittedSize(fitting, available, ScreenFit::assumedFrame());
        fitting.setHeight(std::max(room.height(), std::min(fitting.height(), layout->minimumSize().height())));
    }
    window.setFixedSize(fitting);
    layout->activate();
}

QString ActionPromptPresentation::titleFitting(const QString& prefix, const QString& name, const QFont& font, int windowWidth) {
    QFont titleFont(font);
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    // Room for at least the name's first and last letters around the ellipsis.
    const int least = metrics.horizontalAdvance(name.left(1) + QChar(0x2026) + name.right(1));
    const int room = std::max(least, windowWidth - titleBarReserve - metrics.horizontalAdvance(prefix));
    return prefix + metrics.elidedText(name, Qt::ElideMiddle, room);
}

ActionPromptWindow::ActionPromptWindow(const QString& title, std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {
    // Titled and closable only, above normal windows; it cannot be resized or minimised.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(title);
    KeyboardAccess::installWindowRoles();
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        connect(application, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (now == nullptr || now->window() == this) showDefaultWhereReturnGoes();
        });
    }
}

ActionPromptWindow::~ActionPromptWindow() = default;

void ActionPromptWindow::showPrompt() {
    KeyboardAccess::assignMnemonics(*this);
    ActionPromptPresentation::withdrawAmbientSurfaces(*this);
    ActionPromptPresentation::sizeToFitContent(*this);
    ActionPromptPlacement::positionTopRight(*this);
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    // Once shown the frame (with the window manager's decorations) is known: place it again.
    ActionPromptPlacement::positionTopRight(*this);
    showDefaultWhereReturnGoes();
    QApplication::alert(this);
}

void ActionPromptWindow::fitContentWhileShown() {
    if (isVisible()) ActionPromptPresentation::sizeToFitContent(*this);
}

void ActionPromptWindow::closeProgrammatically() {
    isClosingProgrammatically_ = true;
    close();
}

void ActionPromptWindow::requestCancel() {
    // The cancel action may close this window (programmatically) before it returns; a second
    // close arriving meanwhile must not run it again.
    if (cancelRunning_ || isClosingProgrammatically_) return;
    if (isBusy_ && isBusy_()) return;
    cancelRunning_ = true;
    ++cancelRequests_;
    if (onCancel_) onCancel_();
    cancelRunning_ = false;
}

void ActionPromptWindow::closeEvent(QCloseEvent* event) {
    if (isClosingProgrammatically_) {
        wipeSecretInput();
        event->accept();
        closedByTheApp();
        return;
    }
    // The person's close never closes the window: the request's end does.
    event->ignore();
    requestCancel();
}

void ActionPromptWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || (event->key() == Qt::Key_Period && event->modifiers() == Qt::ControlModifier)) {
        event->accept();
        requestCancel();
        return;
    }
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        pressForReturn(*event);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ActionPromptWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A focus set while the window was inactive is the one it gets back on activation.
    if (event->type() == QEvent::ActivationChange) showDefaultWhereReturnGoes();
}

// decision UI-12
void ActionPromptWindow::showDefaultWhereReturnGoes() {
    const QList<QPushButton*> buttons = findChildren<QPushButton*>();
    if (!ownDefaultFound_) {
        for (QPushButton* button : buttons) {
            if (button->isDefault()) {
                ownDefault_ = button;
                ownDefaultFound_ = true;
                break;
            }
        }
        // Not built yet (or a prompt without a default button): the frames stay as they are.
        if (!ownDefaultFound_) return;
    }
    QPushButton* shown = qobject_cast<QPushButton*>(focusWidget());
    if (shown == nullptr) shown = ownDefault_.data();
    for (QPushButton* button : buttons)
        if (button->isDefault() != (button == shown)) button->setDefault(button == shown);
}

void ActionPromptWindow::pressForReturn(const QKeyEvent& event) {
    // A button that is not the default one lets Return pass to its window: it arrives here with
    // the button still in focus, and the button is what the person chose.
    showDefaultWhereReturnGoes();
    QAbstractButton* target = qobject_cast<QAbstractButton*>(focusWidget());
    if (!target) target = ownDefault_.data();
    if (!target || !target->isVisibleTo(this) || !target->isEnabled()) return;
    // A button that approves takes only a Return from the window system.
    if (auto* personal = qobject_cast<PersonalPushButton*>(target))
        personal->pressFor(event);
    else
        target->click();
}

}  // namespace vantle
