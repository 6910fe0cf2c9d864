#pragma once

// The app's navigation windows, built by id on first request: each bears the exact title its
// callers look for, its default size, and the object name of its id. A closed window is hidden,
// not freed, so the next request shows the same window.

#include "Vantle/VaultModel/Lang.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class HumanAccessSession;
class ShellEvents;

struct SceneSize {
    int width;
    int height;
    bool fittedToContent;  // sized by its content rather than resizable at will
};

namespace SceneWindows {

// The default size of a scene window; nothing for an unknown id.
std::optional<SceneSize> defaultSize(std::string_view id);
// The title of a scene window, the join window's in `lang`.
std::optional<std::string> title(std::string_view id, Lang lang);

// What the "join-group" window holds: the app installs the maker of its join view (the relay, the
// registry and the use profile are the app's); without one the window says it is unavailable.
using ContentMaker = std::function<QWidget*(QWidget* parent)>;
void setJoinGroupContent(ContentMaker make);
// Likewise the "access" window's content (the model is the app's).
void setAccessContent(ContentMaker make);
// The Organizations window's content (the app supplies the models' authenticator and executor).
void setOrganizationsContent(ContentMaker make);
// The Recovery window's content (the app supplies its sources, control model and presence).
void setRecoveryContent(ContentMaker make);
// The Protected Files window's content (the app supplies the model and its stores).
void setProtectedFilesContent(ContentMaker make);

// Builds the window for the id (nullptr for an unknown id).
QWidget* make(std::string_view id, Lang lang, const std::shared_ptr<HumanAccessSession>& session, ShellEvents& events);

}  // namespace SceneWindows

}  // namespace vantle
