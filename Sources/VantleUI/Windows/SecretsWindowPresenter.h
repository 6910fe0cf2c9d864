#pragma once

// The app's main working window, "Vantle": at most one exists; presenting it again brings the
// same window forward where it is, and closing it lets it go, so the next request builds a fresh
// one, centred again.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace vantle {

class VaultModel;

class SecretsWindowPresenter {
public:
    static constexpr int width = 980;
    static constexpr int height = 680;
    static constexpr int minimumWidth = 820;
    static constexpr int minimumHeight = 560;

    // Ends launch suppression first when asked, then shows the window.
    void present(const std::shared_ptr<VaultModel>& model, bool endingLaunchSuppression);
    QWidget* window() const { return window_.data(); }

private:
    QPointer<QWidget> window_;
};

}  // namespace vantle
