#pragma once

// The content of the "Access" window: who can reach this computer through assist right now, each
// with the exact end of their access and a "Revoke access" button, and below the assist sessions
// recorded here. It reads the session log afresh each time it is shown. Revoking removes this
// computer's side at once (tunnel, admitted key, record) without asking and sends the peer nothing.
// AccessWindowPresentation holds its texts, tested without pixels.

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistSessionLogStore.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace vantle {

class ShellEvents;
class VaultModel;

namespace AccessWindowPresentation {

// Seconds rounded to the nearest whole (halves away from zero), a negative count as 0: up to 59
// "<r>s", up to 3599 "<r/60>m", beyond "<h>h <m>m".
std::string durationText(double seconds);
// "End time unavailable" for an interrupted session, "In progress" for an open one, else its
// duration until it closed.
std::string sessionState(const AssistSessionLogEntry& entry, BridgeDate now);
// The kinds' names in order joined by " · ", or the text of a session with none.
std::string activityText(const std::vector<AssistSessionKind>& kinds);
// "Access expires <date and time>".
std::string expiryText(BridgeDate expiresAt);
std::string openedText(BridgeDate openedAt);

inline constexpr const char* noAccessTitle = "No one has access right now";
inline constexpr const char* noAccessDetail = "Approved access appears here with its exact expiry.";
inline constexpr const char* noSessions = "No assist sessions recorded on this computer.";

}  // namespace AccessWindowPresentation

class AccessView final : public QWidget {
public:
    AccessView(std::shared_ptr<VaultModel> model, ShellEvents& events, QWidget* parent = nullptr);
    // Builds both sections again from the model.
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::weak_ptr<VaultModel> model_;
    QVBoxLayout* grants_ = nullptr;
    QVBoxLayout* sessions_ = nullptr;
};

}  // namespace vantle
