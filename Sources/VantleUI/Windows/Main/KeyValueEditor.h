#pragma once

// The main window's editor of one project's declared keys: the agent request header on top, the
// title block with Paste Rows, one masked row per listed field and the footer with the primary
// button. Every value and action is the vault model's; the views refresh from it in place, so a
// row being typed in keeps its focus.

#include "VantleUI/Windows/Main/MainViewModels.h"

#include "VantleUI/Fields/PersonalButtons.h"
#include "VantleUI/Fields/SecretTextField.h"

#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vantle {

class SecretIntakeDesk;
class VaultModel;

namespace MainView {
class ElidedLabel;
}

// The header that summarises an agent request: who asks, why, where, and the key id replaced.
class AgentRequestContext final : public QWidget {
public:
    explicit AgentRequestContext(QWidget* parent = nullptr);
    // The context at the top of a view's `column`, with a divider under it.
    AgentRequestContext(QWidget* view, QVBoxLayout* column);
    void show(const AgentSecretRequest& request, const std::vector<std::string>& keys);
    // The intake desk's request with the keys it selects; without a request the context and its
    // divider hide.
    void follow(const SecretIntakeDesk& desk);
    const MainView::RequestHeaderLines& lines() const { return lines_; }

private:
    MainView::RequestHeaderLines lines_;
    QWidget* divider_ = nullptr;
    QLabel* headline_;
    QLabel* reason_;
    QLabel* target_;
    QLabel* keyId_;
};

// A box for a secret: masked unless shown, offering no context menu, and never placing its text
// on the selection clipboard (a shown value cannot be selected; a masked one is never copied); the
// input method stays off, shown or not (SecretTextField).
class SecretLineEdit final : public SecretTextField {
public:
    explicit SecretLineEdit(QWidget* parent = nullptr);
    void setShown(bool shown);
    bool isShown() const { return echoMode() == QLineEdit::Normal; }
};

// One declared field: its key and state, the masked value box, Generate, show and copy.
class KeyValueRow final : public QWidget {
public:
    KeyValueRow(std::shared_ptr<VaultModel> model, SecretCatalogField field, QWidget* parent = nullptr);
    void refresh();
    const SecretCatalogField& field() const { return field_; }
    const MainView::KeyValueRowState& state() const { return state_; }

private:
    void edited(const QString& text);

    std::shared_ptr<VaultModel> model_;
    SecretCatalogField field_;
    MainView::KeyValueRowState state_;
    MainView::ElidedLabel* key_;
    QLabel* optional_;
    QLabel* stateGlyph_;
    QLabel* stateText_;
    SecretLineEdit* value_;
    QPushButton* generate_;
    PersonalToolButton* eye_;
    PersonalToolButton* copy_;
};

class KeyValueEditor final : public QWidget {
public:
    KeyValueEditor(std::shared_ptr<VaultModel> model, std::string project, QWidget* parent = nullptr);
    void refresh();
    const std::string& project() const { return project_; }
    const MainView::EditorFooter& footer() const { return footer_; }
    std::vector<KeyValueRow*> rows() const { return rows_; }

private:
    void rebuildRows(const std::vector<SecretCatalogField>& fields);
    void runFooterAction(MainView::FooterAction action);

    std::shared_ptr<VaultModel> model_;
    std::string project_;
    MainView::EditorFooter footer_;
    std::vector<std::string> rowIds_;
    std::vector<KeyValueRow*> rows_;

    AgentRequestContext* header_;
    QLabel* title_;
    QLabel* prefix_;
    QWidget* noKeys_;
    QLabel* noKeysText_;
    QWidget* noMatch_;
    QLabel* noMatchText_;
    QScrollArea* scroll_;
    QWidget* rowsHost_;
    QVBoxLayout* rowsLayout_;
    QPushButton* paste_ = nullptr;
    QPushButton* cancel_;
    QProgressBar* progress_;
    MainView::ElidedLabel* status_;
    PersonalPushButton* primary_;
};

}  // namespace vantle
