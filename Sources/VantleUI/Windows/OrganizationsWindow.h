#pragma once

// The Organizations window's content: the chooser of this computer's organizations, or the
// administration page of one of them, as the shared selection says. The page draws an
// OrganizationAdminModel and sends each button to it; the model asks the device owner, changes
// the registries and reloads. Escape and the close box close the window (the selection, and so
// the face shown when it opens again, stays); "Done" is the page's default button and goes back
// to the chooser.

#include "VantleProjectProtocol/Organization.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace vantle {

class OrganizationAdminModel;
class OrganizationAdminPage;

// Which face the window shows: nothing for the chooser, an organization reference for its page.
// One for the run of the app; openers set it before they present the window.
class OrganizationAdminSelection {
public:
    static OrganizationAdminSelection& shared();

    const std::optional<std::string>& organizationId() const noexcept { return organizationId_; }
    void setOrganizationId(std::optional<std::string> id);
    // Told after every change; the window listens while it lives.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    std::optional<std::string> organizationId_;
    std::function<void()> observer_;
};

class OrganizationsWindow : public QWidget {
public:
    // The model of one organization's page, made when the page is.
    using ModelMaker = std::function<std::unique_ptr<OrganizationAdminModel>(const std::string& organizationId)>;
    // The organizations the chooser lists; may throw (then: none).
    using Listing = std::function<std::vector<Organization>()>;

    OrganizationsWindow(ModelMaker makeModel, Listing listing, QWidget* parent = nullptr);
    ~OrganizationsWindow() override;

    // Shows the face the selection names, making or discarding the page as needed.
    void showSelection();
    // The page's model while a page is shown.
    OrganizationAdminModel* pageModel() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void loadOrganizations();
    void buildChooser();
    void leavePage();

    ModelMaker makeModel_;
    Listing listing_;
    std::vector<Organization> organizations_;
    QStackedWidget* faces_ = nullptr;
    QWidget* chooser_ = nullptr;
    QVBoxLayout* chooserRows_ = nullptr;
    OrganizationAdminPage* page_ = nullptr;
    std::optional<std::string> pageFor_;
};

}  // namespace vantle
