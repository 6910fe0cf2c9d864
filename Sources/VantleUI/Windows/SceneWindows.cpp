/*
 * Builds a navigation window from its id by joining three lookups: a fixed table of sizes, the
 * title list of NavigationWindow, and a map of content makers that the app fills through the
 * setters. An id needs both a title and a size, or make returns null. The content comes from the
 * security view, from an installed maker, or from a placeholder label. A maker is looked up only
 * while its window is built, so one installed later does not change a window that already exists.
 */
#include "VantleUI/Windows/SceneWindows.h"

#include "Vantle/VaultModel/NavigationWindow.h"
#include "VantleUI/Settings/HumanAccessSecurityView.h"

#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/ScreenFit.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <string>

namespace vantle::SceneWindows {

std::optional<SceneSize> defaultSize(std::string_view id) {
    if (id == "recovery-custody") return SceneSize{520, 440, false};
    if (id == "protected-files") return SceneSize{520, 380, false};
    if (id == "organization-admin") return SceneSize{560, 600, false};
    if (id == "access") return SceneSize{560, 420, false};
    if (id == "security") return SceneSize{520, 540, false};
    if (id == "join-group") return SceneSize{380, 220, true};
    if (id == "users") return SceneSize{320, 420, true};
    return std::nullopt;
}

// The id is matched against the navigation list on each call, so a title has one source and
// follows the language passed in.
std::optional<std::string> title(std::string_view id, Lang lang) {
    for (const NavigationWindow& window : NavigationWindow::all(lang))
        if (window.id == id) return std::string(window.title);
    return std::nullopt;
}

namespace {

// The makers the app installs, by the id of the window each fills.
std::map<std::string, ContentMaker, std::less<>>& contentMakers() {
    // A function-local static is built on first use, so a setter may run at any point of startup.
    // The transparent comparison lets find take a string_view without building a string.
    static std::map<std::string, ContentMaker, std::less<>> makers;
    return makers;
}

// The installed maker of the window's content, or null.
const ContentMaker* contentMaker(std::string_view id) {
    const auto found = contentMakers().find(id);
    // An installed but empty function counts as no maker, because calling one would throw. The
    // pointer leads into the map, whose entries stay in place when others are added.
    return found != contentMakers().end() && found->second ? &found->second : nullptr;
}

}  // namespace

void setJoinGroupContent(ContentMaker make) { contentMakers()["join-group"] = std::move(make); }
void setAccessContent(ContentMaker make) { contentMakers()["access"] = std::move(make); }
void setOrganizationsContent(ContentMaker make) { contentMakers()["organization-admin"] = std::move(make); }
void setRecoveryContent(ContentMaker make) { contentMakers()["recovery-custody"] = std::move(make); }
void setProtectedFilesContent(ContentMaker make) { contentMakers()["protected-files"] = std::move(make); }

QWidget* make(std::string_view id, Lang lang, const std::shared_ptr<HumanAccessSession>& session, ShellEvents& events) {
    const std::optional<std::string> windowTitle = title(id, lang);
    const std::optional<SceneSize> size = defaultSize(id);
    // Checked before anything is allocated, so an unknown id leaves nothing to free.
    if (!windowTitle || !size) return nullptr;

    // The window has no parent, so the caller owns it.
    auto* window = new QWidget;
    // A string_view need not end in a null character, so its length is passed along.
    window->setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
    window->setWindowTitle(QString::fromStdString(*windowTitle));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    // Without a session the security window falls through to the makers; no setter fills that id,
    // so it gets the placeholder.
    if (id == "security" && session) {
        // The window can be sized to the screen; what does not fit then scrolls.
        QScrollArea* scroll = WindowParts::downwardScroll(window, "security-scroll");
        scroll->setWidget(new HumanAccessSecurityView(session, events, scroll));
        column->addWidget(scroll);
    } else if (const ContentMaker* content = contentMaker(id)) {
        column->addWidget((*content)(window));
    } else {
        // The content of these windows belongs to features this copy does not carry yet.
        auto* placeholder = new QLabel(QString::fromStdString(*windowTitle + " is not available in this version of Vantle."), window);
        placeholder->setObjectName("scene-placeholder");
        placeholder->setAlignment(Qt::AlignCenter);
        placeholder->setWordWrap(true);
        placeholder->setMargin(24);
        column->addWidget(placeholder);
    }
    KeyboardAccess::installWindowRoles();
    // Runs after the content is in the column, so that the content's controls are already in the
    // window when mnemonics are handed out.
    KeyboardAccess::assignMnemonics(*window);
    KeyboardAccess::closeWithKeys(*window);
    if (size->fittedToContent) {
        // The layout now holds the window at its size hint, so the width and height from the table
        // go unused for these ids.
        column->setSizeConstraint(QLayout::SetFixedSize);
    } else {
        ScreenFit::fit(*window, QSize(size->width, size->height));
    }
    return window;
}

}  // namespace vantle::SceneWindows
