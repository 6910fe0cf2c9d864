// The Recovery window's two sheets offscreen: what the record-phrase sheet offers and when it can
// be pressed, by candidates and a running ceremony; the codes of the mismatch sheet by custody;
// a title with quotes shown verbatim.

#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Windows/RecoveryWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace vantle {
namespace {

// Builds the two sheets directly, with no Recovery window around them, and reads their controls by
// object name. The first test runs a table of candidate lists and ceremony states through the
// record sheet and follows one press to its callback; the second checks the codes and the title in
// the mismatch sheet. Both take their rows from this helper, where an empty project leaves the
// row's default domain, which reads as "personal".
RecoveryDomainRow sheetRow(const std::string& project, const std::string& title, RecoveryCustody custody = {}) {
    RecoveryDomainRow row;
    if (!project.empty()) row.domain = PhraseRootDomain(project);
    row.title = title;
    row.custody = std::move(custody);
    return row;
}

class RecoverySheets : public ::testing::Test {
protected:
    // Qt widgets need an application object to exist before the first of them is made.
    void SetUp() override { testing::offscreenApplication(); }
};

TEST_F(RecoverySheets, TheRecordSheetOffersItsCandidatesAndIsPressedOnlyWithAChoice) {
    struct Case {
        std::vector<RecoveryDomainRow> candidates;
        bool ceremonyActive;
        bool picker;
        bool enabled;
        std::optional<std::string> chosen;
    };
    // One candidate is shown as a label, while none or several give a picker. A running ceremony
    // disables the button but keeps the choice.
    const std::vector<Case> cases = {
        {{sheetRow("web", "Web")}, false, false, true, "project:web"},
        {{sheetRow("", "Your Recovery Phrase"), sheetRow("web", "Web"), sheetRow("ops", "Ops")}, false, true, true, "personal"},
        {{}, false, true, false, std::nullopt},
        {{sheetRow("web", "Web")}, true, false, false, "project:web"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidates.size());
        RecordPhraseSheet sheet(c.candidates, c.ceremonyActive, nullptr);
        auto* picker = sheet.findChild<QComboBox*>("record-phrase-picker");
        EXPECT_EQ(picker != nullptr, c.picker);
        // The rows of the table without a picker hold exactly one candidate, so index 0 exists.
        if (!c.picker) {
            EXPECT_EQ(sheet.findChild<QLabel*>("record-phrase-domain")->text().toStdString(), c.candidates[0].title);
        }
        auto* enter = sheet.findChild<QPushButton*>("record-phrase-enter");
        EXPECT_EQ(enter->isEnabled(), c.enabled);
        EXPECT_EQ(KeyboardAccess::withoutMark(enter->text()), QString::fromUtf8("Enter Recovery Phrase\u2026"));
        EXPECT_TRUE(enter->isDefault());
        const auto chosen = sheet.chosen();
        EXPECT_EQ(chosen ? std::optional<std::string>(chosen->id()) : std::nullopt, c.chosen);
        // Only the row with three candidates gets here. Its sheet starts at "personal", so a
        // callback that gives "project:ops" shows that the press reads the current entry, not the
        // first one.
        if (picker != nullptr && picker->count() == 3) {
            // The press records the entry picked at that moment.
            picker->setCurrentIndex(2);
            std::optional<std::string> recorded;
            sheet.onRecord = [&](const RecoveryDomainRow& row) { recorded = row.id(); };
            enter->click();
            EXPECT_EQ(recorded, "project:ops");
        }
    }
    // A target with no domain is "any", which differs from a row with no project: that one is
    // "personal".
    EXPECT_EQ(RecordingTarget{}.id(), "any");
    EXPECT_EQ(RecordingTarget{PhraseRootDomain("web")}.id(), "project:web");
}

TEST_F(RecoverySheets, TheMismatchSheetShowsTheCodesItIsGivenAndTheTitleVerbatim) {
    const std::string title = "Ana's \"Field\" Notes";
    MismatchExplanationSheet sheet(sheetRow("notes", title), std::string("AB12-CD34"), std::nullopt, nullptr);
    EXPECT_EQ(sheet.findChild<QLabel*>("mismatch-local-code")->text(), "On this computer  AB12-CD34");
    EXPECT_EQ(sheet.findChild<QLabel*>("mismatch-expected-code")->text(), "Recorded by custodians  unavailable");
    int mentions = 0;
    for (QLabel* label : sheet.findChildren<QLabel*>())
        if (label->text().startsWith("The Recovery Phrase on this computer"))
            mentions = static_cast<int>(label->text().count(QString::fromStdString(title)));
    // Counts the exact title, quotes included, in the explaining sentence; escaped or altered
    // quotes would not match and would lower the count.
    EXPECT_EQ(mentions, 2);
    EXPECT_TRUE(sheet.findChild<QPushButton*>("mismatch-done")->isDefault());
}

}  // namespace
}  // namespace vantle
