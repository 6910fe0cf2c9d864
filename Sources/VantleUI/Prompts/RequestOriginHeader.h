#pragma once

// The block at the top of a request prompt that says where the request came from: who · model ·
// origin project, the agent's task, the session and request ids with the request's age, and the
// action the person is about to take. The texts come from RequestOriginRenderer; this arranges
// them. RequestedAction builds the action lines the prompts pass.
//
// The harness, model, origin project and session are whatever the caller stated (its environment
// and options); nothing checks them, and any program of the person's could state others. The
// header marks them "declared", apart from the request row under the green seal, which is
// Vantle's own record of the request this prompt answers.

#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"
#include "VantleDocuments/RequestOriginRenderer.h"

#include <QWidget>

#include <optional>
#include <string>

class QLabel;

namespace vantle {

class ElidedLabel;

class RequestOriginHeader final : public QWidget {
public:
    explicit RequestOriginHeader(QWidget* parent = nullptr);
    void setDisplay(const RequestOriginDisplay& display);
    // Shows the display, or hides the header while there is none.
    void showDisplay(const std::optional<RequestOriginDisplay>& display);

    // The display of an agent request's origin, with the given action line, as of `now`.
    static RequestOriginDisplay display(const AgentSecretRequest& request, const std::optional<std::string>& action, BridgeDate now);
    // The mark beside the caller's declared headline, and its explanation (tooltip).
    static constexpr const char* declaredMark = "Declared";
    static constexpr const char* declaredExplanation =
        "Harness, model, project and session as the caller stated them. Vantle has not checked them.";
    // The seal's explanation (tooltip and accessible name).
    static constexpr const char* verifiedExplanation = "Checked by Vantle: the request this prompt answers and when it arrived.";

    // The headline's accessible text: "Declared by the caller: <who · model · project>".
    static std::string accessibleHeadline(const RequestOriginDisplay& display);
    // The session part of the request row: "Session <id> (declared) ·", or nothing without a session.
    static std::optional<std::string> sessionText(const RequestOriginDisplay& display);
    // The request row's text: "Request <id> · <age>".
    static std::string requestLine(const RequestOriginDisplay& display);
    // The request row's accessible text: "Session <id> (declared) · Request <id> · <age>", or
    // "Session none · Request <id> · <age>".
    static std::string accessibleRequestLine(const RequestOriginDisplay& display);

private:
    QLabel* declared_;
    ElidedLabel* headline_;
    ElidedLabel* task_;
    QLabel* session_;
    QLabel* seal_;
    ElidedLabel* request_;
    ElidedLabel* action_;
};

namespace RequestedAction {
std::string forSecretRequest(const std::string& field, const std::string& project, bool replacing);
std::string forBulk(int rowCount);
std::string forProjectKeyPlan(ProjectKeyPlanKind kind, int rowCount);
std::string forProjectKey(const std::string& project, const std::optional<std::string>& field);
}  // namespace RequestedAction

}  // namespace vantle
