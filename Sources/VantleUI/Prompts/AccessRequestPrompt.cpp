/*
 * Turns the desk's access request into sentences and shows them in a prompt window.
 * AccessRequestPromptPresentation::of() makes the strings from a state value alone, and the window
 * copies them into its labels. The constructor builds the labels, then reads the desk once and
 * again on each vaultChanged, so what is shown follows the desk.
 */
#include "VantleUI/Prompts/AccessRequestPrompt.h"

#include "Vantle/Intake/AccessApprovalDesk.h"
#include "VantlePlatform/Session/LocalTimeText.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/ShellEvents.h"

#include <QLabel>
#include <QStyle>

namespace vantle {

namespace {

// Only exactly 1 is singular: 1 gives "1 day", while 0 gives "0 days".
std::string accessDays(std::int64_t count) { return std::to_string(count) + (count == 1 ? " day" : " days"); }

}  // namespace

std::string AccessRequestPromptPresentation::respondByText(const std::optional<AccessRequest>& request) {
    if (!request) return {};
    return LocalTimeText::inPersonsLocale(request->respondBy());
}

AccessRequestPromptPresentation AccessRequestPromptPresentation::of(const AccessRequestPromptState& state) {
    AccessRequestPromptPresentation view;
    // Without a request the view is still complete: "Someone" asks, for "0 days", and the
    // explanation speaks of "they".
    const std::int64_t requested = state.request ? state.request->requestedDays : 0;
    const std::string name = state.request ? state.request->requesterDisplayName : std::string("Someone");
    view.setShared(state, name + " is asking for access to " + std::string(PlatformWords::thisComputer));
    view.duration = "Requested for " + accessDays(requested) + ".";
    view.explanation = "If you approve, " + (state.request ? state.request->requesterDisplayName : std::string("they")) +
                       " will be able to connect to " + std::string(PlatformWords::thisComputer) + " over SSH for " +
                       accessDays(requested) + " from approval. Their key is removed automatically when that window ends.";
    view.respondBy = state.request ? PromptWidgets::respondByLine(state.request->respondBy()) : "Respond by .";
    return view;
}

AccessRequestPromptWindow::AccessRequestPromptWindow(std::shared_ptr<AccessApprovalDesk> desk, ShellEvents& events,
                                                     std::function<void()> onCancel, std::function<void()> approve)
    : PeerRequestPromptWindow(AccessRequestPromptPresentation::windowTitle, std::move(onCancel), "access-request", 400,
                              QStyle::SP_ComputerIcon),
      desk_(desk) {
    // refresh() writes to these three labels without a null check, so they must exist before the
    // first read() below.
    duration_ = PromptWidgets::notice(this, column(), widgetName("duration"));
    explanation_ = PromptWidgets::notice(this, column(), widgetName("explanation"));
    respondBy_ = PromptWidgets::notice(this, column(), widgetName("respond-by"));
    finish(std::move(approve));
    // While an answer is under way a close by the person is refused without a second answer.
    setBusy(PromptWidgets::whileModel(desk_, &AccessApprovalDesk::isBusy));

    // The desk is read through the weak desk_, so neither this lambda nor the window keeps it
    // alive. With the window as the connection's context, Qt drops the connection when the window
    // is destroyed.
    auto read = [this] { refresh(AccessRequestPromptState::of(desk_, &AccessApprovalDesk::isBusy)); };
    QObject::connect(&events, &ShellEvents::vaultChanged, this, read);
    // The signal reports later changes only; this call fills the labels for the request already
    // there.
    read();
}

void AccessRequestPromptWindow::refresh(const AccessRequestPromptState& state) {
    const auto view = AccessRequestPromptPresentation::of(state);
    duration_->setText(QString::fromStdString(view.duration));
    explanation_->setText(QString::fromStdString(view.explanation));
    respondBy_->setText(QString::fromStdString(view.respondBy));
    // This takes the view, unlike QWidget::show(), and covers the parts that setShared() filled.
    show(view);
}

}  // namespace vantle
