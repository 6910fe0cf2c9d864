#include "VantleUI/Prompts/QtPromptHost.h"

#include "VantleUI/Windows/NavigationPresentation.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace vantle {

namespace {

class PromptWidget final : public QWidget {
public:
    PromptWidget(PromptKind kind, std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {
        setObjectName(QString("prompt-") + QString::fromUtf8(rawValue(kind).data()));
        setWindowTitle(QString::fromStdString(QtPromptHost::title(kind)));
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        auto* waiting = new QLabel("A request waits for your answer.", this);
        waiting->setWordWrap(true);
        column->addWidget(waiting);
        resize(420, 160);
    }

    void closeAsApp() {
        closingAsApp_ = true;
        close();
        closingAsApp_ = false;
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (!closingAsApp_ && onCancel_) onCancel_();
    }

private:
    std::function<void()> onCancel_;
    bool closingAsApp_ = false;
};

class QtPromptWindow final : public PromptWindow {
public:
    QtPromptWindow(PromptKind kind, std::function<void()> onCancel) : kind_(kind), onCancel_(std::move(onCancel)) {}
    ~QtPromptWindow() override { delete widget_.data(); }

    void show() override {
        if (!widget_) widget_ = new PromptWidget(kind_, onCancel_);
        frontWindow(widget_);
    }
    void closeProgrammatically() override {
        if (widget_) widget_->closeAsApp();
    }

private:
    PromptKind kind_;
    std::function<void()> onCancel_;
    QPointer<PromptWidget> widget_;
};

}  // namespace

std::unique_ptr<PromptWindow> QtPromptHost::makePrompt(PromptKind kind, std::function<void()> onCancel) {
    return std::make_unique<QtPromptWindow>(kind, std::move(onCancel));
}

std::string QtPromptHost::title(PromptKind kind) {
    switch (kind) {
    case PromptKind::agentSecret: return "Agent Request";
    case PromptKind::operatorCredential: return "Operator Credential Request";
    case PromptKind::bulkHandoff: return "Bulk Handoff";
    case PromptKind::authRequest: return "Sign-In Request";
    case PromptKind::accessRequest: return "Access Request";
    case PromptKind::peerSecretEntry: return "Secret Entry Request";
    case PromptKind::custodyPairing: return "Custody Pairing";
    case PromptKind::projectKey: return "Project Key";
    case PromptKind::projectKeyPlan: return "Project Keys";
    }
    return "Request";
}

}  // namespace vantle
