#pragma once

// The frame of a prompt in which the person types one value that a desk holds: the origin
// header and the request's subject, a consent notice, one masked input with the app's error
// under it, Cancel and the default button. What is typed goes only to the desk's value (a new
// value first dismisses the desk's error); the input shows the desk's value, masked, and is
// wiped when the window goes away. Submitting is the desk's (canSubmit, submit), and a close
// by the app dismisses the refusal the desk shows.
//
// A prompt built on it says what it shows of its request in refresh(), which runs once the
// prompt calls start() and again whenever the vault changes, and hands the shared part of its
// presentation to show().

#include "VantleUI/Prompts/ActionPromptWindow.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"
#include "VantleUI/Shell/ShellEvents.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace vantle {

template <class Desk>
class DeskValuePromptWindow : public ActionPromptWindow {
public:
    ~DeskValuePromptWindow() override { wipeSecretInput(); }

    // Continue and Return: the desk's submission, when its gate allows it and the input shows a value.
    void submitIfReady() { PromptWidgets::submitSoon(this, desk_, &Desk::canSubmit, &Desk::submit, input_); }

protected:
    // The widgets' object names, the input's placeholder and the two buttons' titles.
    struct Names {
        QString window;
        QString subject;
        QString consent;
        QString input;
        QString placeholder;
        QString error;
        QString cancel;
        QString primary;
        QString cancelTitle;
        QString primaryTitle;
    };

    DeskValuePromptWindow(const QString& title, std::function<void()> onCancel, const std::shared_ptr<Desk>& desk, const Names& names)
        : ActionPromptWindow(title, std::move(onCancel)), desk_(desk) {
        setObjectName(names.window);
        setBusy(PromptWidgets::whileModel(desk_, &Desk::appIsBusy));
        auto* column = PromptWidgets::column(this, 10, 400);
        const auto heading = PromptWidgets::heading(this, column, names.subject);
        header_ = heading.header;
        label_ = heading.subject;
        consent_ = PromptWidgets::notice(this, column, names.consent);
        input_ = PromptWidgets::secretInput(this, column, names.input, names.placeholder);
        error_ = PromptWidgets::errorText(this, column, names.error);

        buttons_ = PromptWidgets::buttonRow(this, names.cancelTitle, names.primaryTitle, names.cancel, names.primary);
        column->addLayout(buttons_.row);
    }

    // Wires the input, the buttons and the vault's changes, shows the first state, and gives
    // the input the keyboard when `focusInput`. Called at the end of the prompt's constructor.
    void start(ShellEvents& events, bool focusInput) {
        PromptWidgets::connectTypedValue(input_, this, desk_);
        PromptWidgets::connectButtons(
            this, buttons_, [this] { submitIfReady(); }, [this] { requestCancel(); });
        QObject::connect(&events, &ShellEvents::vaultChanged, this, [this] { refresh(); });
        refresh();
        if (focusInput) PromptWidgets::focusSoon(input_);
    }

    virtual void refresh() = 0;

    // The part every such prompt shows alike: the header, the subject, the input's state and
    // value, the buttons and the error; then the window fits its content.
    template <class Presentation>
    void show(const Presentation& view, const Desk& desk) {
        header_->showDisplay(view.header);
        label_->setText(QString::fromStdString(view.label));
        input_->setReadOnly(!view.inputEnabled);
        // Read out as what it fills, never as what it holds.
        input_->setAccessibleName(QString::fromStdString("Value for " + view.label));
        // The input shows what the default button would send, masked: emptied after a store,
        // the desk's value otherwise.
        PromptWidgets::mirror(*input_, desk.value());
        PromptWidgets::showButtons(buttons_, view.primaryEnabled && !PromptWidgets::looksEmpty(input_), view.cancelEnabled,
                                   view.showsProgress);
        PromptWidgets::showError(*error_, view.error);
        fitContentWhileShown();
    }

    void wipeSecretInput() override {
        if (input_) PromptWidgets::wipe(*input_);
    }
    void closedByTheApp() override { PromptWidgets::dismissRefusal(desk_); }

    std::weak_ptr<Desk> desk_;
    QLabel* consent_ = nullptr;
    QLineEdit* input_ = nullptr;
    PromptWidgets::ButtonRow buttons_{};

private:
    RequestOriginHeader* header_ = nullptr;
    ElidedLabel* label_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace vantle
