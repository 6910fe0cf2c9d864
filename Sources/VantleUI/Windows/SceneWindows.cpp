#include "VantleUI/Windows/SceneWindows.h"

#include "Vantle/VaultModel/NavigationWindow.h"
#include "VantleUI/Settings/HumanAccessSecurityView.h"

#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/ScreenFit.h"

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>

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

std::optional<std::string> title(std::string_view id, Lang lang) {
    for (const NavigationWindow& window : NavigationWindow::all(lang))
        if (window.id == id) return std::string(window.title);
    return std::nullopt;
}

namespace {
ContentMaker& joinGroupContent() {
    static ContentMaker maker;
    return maker;
}
ContentMaker& accessContent() {
    static ContentMaker maker;
    return maker;
}
ContentMaker& organizationsContent() {
    static ContentMaker maker;
    return maker;
}
ContentMaker& recoveryContent() {
    static ContentMaker maker;
    return maker;
}
ContentMaker& protectedFilesContent() {
    static ContentMaker maker;
    return maker;
}
}  // namespace

void setJoinGroupContent(ContentMaker make) { joinGroupContent() = std::move(make); }
void setAccessContent(ContentMaker make) { accessContent() = std::move(make); }
void setOrganizationsContent(ContentMaker make) { organizationsContent() = std::move(make); }
void setRecoveryContent(ContentMaker make) { recoveryContent() = std::move(make); }
void setProtectedFilesContent(ContentMaker make) { protectedFilesContent() = std::move(make); }

QWidget* make(std::string_view id, Lang lang, const std::shared_ptr<HumanAccessSession>& session, ShellEvents& events) {
    const std::optional<std::string> windowTitle = title(id, lang);
    const std::optional<SceneSize> size = defaultSize(id);
    if (!windowTitle || !size) return nullptr;

    auto* window = new QWidget;
    window->setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
    window->setWindowTitle(QString::fromStdString(*windowTitle));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    if (id == "security" && session) {
        // The window can be sized to the screen; what does not fit then scrolls.
        auto* scroll = new QScrollArea(window);
        scroll->setObjectName("security-scroll");
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(new HumanAccessSecurityView(session, events, scroll));
        column->addWidget(scroll);
    } else if (id == "join-group" && joinGroupContent()) {
        column->addWidget(joinGroupContent()(window));
    } else if (id == "access" && accessContent()) {
        column->addWidget(accessContent()(window));
    } else if (id == "organization-admin" && organizationsContent()) {
        column->addWidget(organizationsContent()(window));
    } else if (id == "recovery-custody" && recoveryContent()) {
        column->addWidget(recoveryContent()(window));
    } else if (id == "protected-files" && protectedFilesContent()) {
        column->addWidget(protectedFilesContent()(window));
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
    KeyboardAccess::assignMnemonics(*window);
    KeyboardAccess::closeWithKeys(*window);
    if (size->fittedToContent) {
        column->setSizeConstraint(QLayout::SetFixedSize);
    } else {
        ScreenFit::fit(*window, QSize(size->width, size->height));
    }
    return window;
}

}  // namespace vantle::SceneWindows
