/*
 * Builds a fixed column of labels once, then refills it for each request. Data runs one way:
 * display() turns an agent request into a RequestOriginDisplay through the renderer, showDisplay()
 * decides whether the header is visible, and setDisplay() writes the strings into the labels. The
 * small text functions are static and touch no widget, and the accessible texts build on the same
 * strings as the visible ones. The RequestedAction functions are separate: they compose action
 * sentences for callers to pass in.
 */
#include "VantleUI/Prompts/RequestOriginHeader.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vantle {

namespace {

// Gives only the suffix, and 1 alone is singular: 0 gives "0 rows", 1 gives "1 row".
std::string plural(int count) { return count == 1 ? "" : "s"; }

// Works on a copy, so the widget's own font stays as it was and every factor is relative to that
// same base: from 10 points, 0.78 gives 7.8 and 0.92 gives 9.2.
QFont scaled(QFont font, double factor, QFont::Weight weight = QFont::Normal) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

}  // namespace

RequestOriginHeader::RequestOriginHeader(QWidget* parent) : QWidget(parent) {
    setObjectName("action-prompt-header");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    // What the caller declared, marked as such: a small outlined mark, then the headline.
    auto* headlineRow = new QHBoxLayout;
    headlineRow->setContentsMargins(0, 0, 0, 0);
    headlineRow->setSpacing(6);
    declared_ = PromptWidgets::label(this, "origin-declared", declaredMark);
    declared_->setFont(scaled(font(), 0.78, QFont::Medium));
    declared_->setToolTip(declaredExplanation);
    declared_->setStyleSheet("QLabel { color: #8a6d1f; border: 1px solid #c9a94a; border-radius: 3px; padding: 0px 4px; }");
    headline_ = new ElidedLabel(Qt::ElideRight, 1, this);
    headline_->setObjectName("origin-headline");
    headline_->setFont(scaled(font(), 0.92));
    PromptWidgets::setSecondary(headline_, 0.7);
    headlineRow->addWidget(declared_);
    // The stretch of 1 hands the spare width to the headline, so the mark keeps its natural size
    // and only the headline is elided.
    headlineRow->addWidget(headline_, 1);
    column->addLayout(headlineRow);

    task_ = new ElidedLabel(Qt::ElideRight, 2, this);
    task_->setObjectName("origin-task");
    task_->setFont(scaled(font(), 0.92, QFont::Medium));
    column->addWidget(task_);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    session_ = PromptWidgets::label(this, "origin-session");
    session_->setFont(scaled(font(), 0.85));
    PromptWidgets::setSecondary(session_, 0.5);
    // The seal stands between the session and the request, so the caller's claim stays outside
    // what it vouches for.
    seal_ = PromptWidgets::label(this, "origin-seal", QString::fromUtf8("\u2714"));
    seal_->setFont(scaled(font(), 0.85));
    seal_->setStyleSheet("color: #2e9d4a;");
    seal_->setToolTip(verifiedExplanation);
    // Without this name a screen reader would have only the check mark character to announce.
    seal_->setAccessibleName(verifiedExplanation);
    // Elided in the middle because the line ends with the age: both the start of the id and the
    // age survive a narrow window.
    request_ = new ElidedLabel(Qt::ElideMiddle, 1, this);
    request_->setFont(scaled(font(), 0.85));
    PromptWidgets::setSecondary(request_, 0.5);
    row->addWidget(session_);
    row->addWidget(seal_);
    row->addWidget(request_, 1);
    auto* rowHolder = new QWidget(this);
    rowHolder->setObjectName("origin-request");
    // Setting the layout makes the three labels children of rowHolder instead of the header.
    // setDisplay() relies on this when it reaches the row through request_->parentWidget().
    rowHolder->setLayout(row);
    row->setContentsMargins(0, 0, 0, 0);
    column->addWidget(rowHolder);

    action_ = new ElidedLabel(Qt::ElideRight, 2, this);
    action_->setObjectName("origin-action");
    action_->setFont(scaled(font(), 0.92, QFont::Medium));
    column->addWidget(action_);
}

void RequestOriginHeader::showDisplay(const std::optional<RequestOriginDisplay>& display) {
    setVisible(display.has_value());
    if (display) setDisplay(*display);
}

// Leaves the header's own visibility alone; showDisplay() handles that. Every label is either
// rewritten or hidden, so nothing of an earlier request stays on screen.
void RequestOriginHeader::setDisplay(const RequestOriginDisplay& display) {
    headline_->setText(QString::fromStdString(display.headline));
    headline_->setAccessibleName(QString::fromStdString(accessibleHeadline(display)));
    task_->setText(QString::fromStdString(display.task));
    const auto session = sessionText(display);
    // Hidden rather than emptied, so that the layout also gives up the label's space and the row
    // starts at the seal.
    session_->setVisible(session.has_value());
    if (session) session_->setText(QString::fromStdString(*session));
    request_->setText(QString::fromStdString(requestLine(display)));
    if (QWidget* row = request_->parentWidget()) row->setAccessibleName(QString::fromStdString(accessibleRequestLine(display)));
    action_->setVisible(display.action.has_value());
    // Cleared even while hidden, so the label doesn't keep the action of an earlier request.
    action_->setText(QString::fromStdString(display.action.value_or("")));
}

RequestOriginDisplay RequestOriginHeader::display(const AgentSecretRequest& request, const std::optional<std::string>& action,
                                                  BridgeDate now) {
    // A request without an origin still gets a display: harness, model, project and session id go
    // in as nullopt, while requester, reason, id and creation time come from the request itself.
    const auto& origin = request.origin;
    return RequestOriginRenderer::display(origin ? origin->harness : std::nullopt, origin ? origin->model : std::nullopt,
                                          origin ? origin->project : std::nullopt, request.requester, request.reason,
                                          origin ? origin->sessionId : std::nullopt, request.id, action, request.createdAt, now);
}

std::string RequestOriginHeader::accessibleHeadline(const RequestOriginDisplay& display) {
    return "Declared by the caller: " + display.headline;
}

std::optional<std::string> RequestOriginHeader::sessionText(const RequestOriginDisplay& display) {
    if (!display.session) return std::nullopt;
    // The trailing dot separates this from the request text. It belongs to this string so that it
    // disappears together with the session.
    return "Session " + *display.session + " (declared) \u00b7";
}

std::string RequestOriginHeader::requestLine(const RequestOriginDisplay& display) {
    // The age is a finished string from the renderer; it doesn't advance until a new display is
    // set.
    return "Request " + display.request + " \u00b7 " + display.relativeTime;
}

std::string RequestOriginHeader::accessibleRequestLine(const RequestOriginDisplay& display) {
    // Spoken text says "none" where the visible row simply drops the session. sessionText() isn't
    // reused because it already carries the "Session" prefix and the dot.
    const std::string session = display.session ? *display.session + " (declared)" : std::string("none");
    return "Session " + session + " \u00b7 " + requestLine(display);
}

std::string RequestedAction::forSecretRequest(const std::string& field, const std::string& project, bool replacing) {
    // For example, field "TOKEN" in project "shop" with replacing set gives "Replace TOKEN in shop
    // production secret".
    return std::string(replacing ? "Replace " : "Store ") + field + " in " + project + " production secret";
}

namespace {
// Where a development key store lives: the machine the app runs on.
const std::string on = " on " + std::string(PlatformWords::thisComputer);
}  // namespace

std::string RequestedAction::forBulk(int rowCount) {
    return "Hand over " + std::to_string(rowCount) + " row" + plural(rowCount) + " to the governed plane";
}

std::string RequestedAction::forProjectKeyPlan(ProjectKeyPlanKind kind, int rowCount) {
    const std::string count = std::to_string(rowCount);
    // The shared ending begins with its own space, so nothing is added before it: set with 3 rows
    // gives "Store 3 development keys" and then the ending.
    switch (kind) {
    case ProjectKeyPlanKind::authorize: return "Authorize " + count + " development key store" + plural(rowCount) + on;
    case ProjectKeyPlanKind::set: return "Store " + count + " development key" + plural(rowCount) + on;
    case ProjectKeyPlanKind::ingest: return "Ingest " + count + " generated development key" + plural(rowCount) + on;
    case ProjectKeyPlanKind::rename: return "Rename " + count + " development key" + plural(rowCount) + on;
    }
    // Reached only by a value outside the four kinds, which yields an empty line.
    return {};
}

std::string RequestedAction::forProjectKey(const std::string& project, const std::optional<std::string>& field) {
    // A field narrows the action to one key, "shop/TOKEN"; without one the action covers the
    // project's whole key store.
    if (field) return "Store " + project + "/" + *field + " development key" + on;
    return "Authorize " + project + " development key store" + on;
}

}  // namespace vantle
