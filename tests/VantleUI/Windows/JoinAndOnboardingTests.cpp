// The join view and the onboarding window on the offscreen platform: the screen and texts the
// join view derives from its model (with the relay played by the test), and the onboarding
// choices, the profile Continue stores, the swap to the code entry and every text in Spanish.

#include "Vantle/UseProfile/UseProfileStore.h"
#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleDeviceProtocol/PairingCeremony.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Shell/UseProfileModel.h"
#include "VantleUI/Windows/JoinGroupScreen.h"
#include "VantleUI/Windows/JoinGroupView.h"
#include "VantleUI/Windows/OnboardingView.h"
#include "support/TemporaryFolder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// The fixture plays the relay through the model's ports. Work the model starts lands in jobs and
// stays there until runJobs() drains it, so a test can look at the screen between a click and its
// result. The port lambdas capture this, so a model must not outlive the fixture; the tests keep
// theirs as locals.
class JoinViewTest : public ::testing::Test {
protected:
    void SetUp() override { (void)testing::offscreenApplication(); }

    std::shared_ptr<JoinGroupModel> model() {
        JoinGroupModel::Ports ports;
        ports.fetchTicket = [this](const std::string&) {
            // The flag is read on each look-up, so one model can fail first and then succeed with
            // the same code. The view is expected to show the thrown text word for word in its
            // error label.
            if (failLookUp) throw std::runtime_error("That code didn't match a pending invite (it may have expired).");
            EnrollmentTicket::Details details{.groupId = "grp_pay",
                                              .groupDisplayName = "Payments",
                                              .project = "payments",
                                              .inviteeDisplayName = "Bob",
                                              .inviteeRole = PartyRole::equal,
                                              .enrollmentPurpose = EnrollmentPurpose::joinProject,
                                              .profile = std::nullopt,
                                              .creatorDisplayName = "Alice"};
            // The ticket is made with the fixture's own creator and nonce. The first test later
            // reveals that same nonce as that same creator, which lets the words on both sides
            // come out equal; a fresh nonce here would break the comparison.
            return EnrollmentTicket::make("123456", details, creator, nonce, std::chrono::system_clock::now(), 86400s);
        };
        ports.postJoin = [this](const JoinRequest& join, const std::string&) { posted.push_back(join); };
        ports.fetchReveals = [this](const std::string&, const std::string&) { return waitingReveals; };
        ports.identity = [] { return std::make_shared<const DeviceIdentity>(); };
        ports.hostName = [] { return std::string("host"); };
        ports.localGroup = [](const std::string&) { return std::optional<SecretGroup>(); };
        ports.storeGroup = [](const SecretGroup&) {};
        ports.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        return JoinGroupModel::make(std::move(ports));
    }
    void runJobs() {
        // A job leaves the queue before it runs and the queue is looked at again afterwards, so a
        // job that queues another is followed up in the same call. With nothing queued this does
        // nothing.
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }

    DeviceIdentity creator;
    Bytes nonce = AuthCeremony::randomNonce();
    std::vector<JoinRequest> posted;
    // Each pair is an envelope's name and the reveal it carries. The port returns a copy and
    // leaves this list as it is, so a second fetch gets the same reveals again.
    std::vector<std::pair<std::string, JoinNonceReveal>> waitingReveals;
    bool failLookUp = false;
    std::deque<std::function<void()>> jobs;
};

TEST_F(JoinViewTest, TheScreenFollowsTheModelFromEntryToSuccess) {
    auto joining = model();
    JoinGroupView view(joining, Lang::en, {});
    auto* code = view.findChild<QLineEdit*>("join-code");
    auto* primary = view.findChild<QPushButton*>("join-primary");
    auto* error = view.findChild<QLabel*>("join-error");
    ASSERT_TRUE(code && primary && error);
    EXPECT_EQ(view.width(), 380);
    EXPECT_EQ(code->placeholderText(), "000000");
    EXPECT_EQ(primary->text(), "Look up");
    // A screen reader names the field; the placeholder's digits are no name.
    EXPECT_EQ(code->accessibleName().toStdString(), "Enrollment code");
    EXPECT_EQ(code->accessibleDescription().toStdString(), "Enter the 6-digit enrollment code you were given.");
    auto* note = view.findChild<QLabel*>("join-trust-note");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isHidden()) << "nothing to say before a ticket";

    struct Typed {
        const char* text;
        bool enabled;
    };
    // The separator does not count: "123 456" holds six digits and enables the button, while five
    // or seven do not. The seventh digit has to stay in the box, because a text cut to 123456
    // would enable it.
    for (const Typed& t : {Typed{"12345", false}, Typed{"1234567", false}, Typed{"123 456", true}}) {
        code->clear();
        QTest::keyClicks(code, t.text);
        EXPECT_EQ(primary->isEnabled(), t.enabled) << t.text;
    }
    // Return with five digits does nothing.
    code->clear();
    QTest::keyClicks(code, "12345");
    QTest::keyClick(code, Qt::Key_Return);
    // A look-up would have arrived here as a queued job, so an empty queue shows that Return
    // started none.
    EXPECT_TRUE(jobs.empty());

    code->clear();
    QTest::keyClicks(code, "123-456");
    failLookUp = true;
    primary->click();
    runJobs();
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), "That code didn't match a pending invite (it may have expired).");
    // The typed text survives a failed look-up, dash included, so the second click below tries the
    // same code without any typing.
    EXPECT_EQ(code->text(), "123-456");

    failLookUp = false;
    primary->click();
    runJobs();
    // The screen is worked out afresh from the model, and the labels below must agree with it.
    JoinGroupScreen screen = JoinGroupScreen::of(*joining, Lang::en);
    EXPECT_EQ(screen.kind, JoinGroupScreen::Kind::confirmation);
    EXPECT_EQ(view.findChild<QLabel*>("join-title")->text().toStdString(), "Join Payments?");
    EXPECT_EQ(view.findChild<QLabel*>("join-detail")->text().toStdString(), "Invited by Alice \u00B7 you join as equal.");
    EXPECT_EQ(primary->text(), "Join project");
    EXPECT_FALSE(view.findChild<QPushButton*>("join-back")->isHidden());
    // Joining proves nothing about who invited: the window says what does.
    const std::string trust =
        "The invite came through the relay, which could have changed it. Vantle trusts this computer with "
        "custody and typed secrets only once you and Alice have compared six words on a call (Confirm devices).";
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text().toStdString(), trust);

    primary->click();
    // The join is queued and has not run, so this is the state in between: the main button cannot
    // start a second join, while Back stays usable. The single entry in posted is checked further
    // down.
    EXPECT_FALSE(primary->isEnabled()) << "a join under way";
    EXPECT_TRUE(view.findChild<QPushButton*>("join-back")->isEnabled());
    runJobs();
    EXPECT_EQ(view.findChild<QLabel*>("join-title")->text().toStdString(), "You're in Payments");
    EXPECT_EQ(primary->text(), "Set up access");
    // Once joined, the note has two parts with a blank line between them: the sentence about the
    // words, then the same trust text as before. Only the first part changes when the words
    // arrive.
    EXPECT_EQ(note->text().toStdString(),
              "The six words to compare with Alice show here once their Vantle has taken this computer in.\n\n" + trust)
        << "still true once joined";
    EXPECT_FALSE(note->isHidden());

    // Alice's computer took the join in and revealed its nonce: the words show with the note.
    ASSERT_EQ(posted.size(), 1u);
    // The reveal answers the very join the view posted, with the ticket's nonce and the creator's
    // identity. The size check above keeps posted[0] in range. The words are expected only after
    // checkForWords() and a run of the queue.
    waitingReveals = {{"envelope-1", PairingCeremony::revealPairingNonce(posted[0], nonce, creator)}};
    joining->checkForWords();
    runJobs();
    // This is the inviter's calculation, made from the join, the nonce and the inviter's public
    // key. The joining model reaches its words on its own, so equality shows that both people
    // would read out the same six.
    const std::vector<std::string> words = PairingCeremony::inviterJoinWords(posted[0], nonce, creator.publicKey());
    EXPECT_EQ(joining->words(), words);
    EXPECT_EQ(note->text().toStdString(), "Compare these six words with Alice on your call: " + words[0] + "  \u00b7  " + words[1] +
                                              "  \u00b7  " + words[2] + "  \u00b7  " + words[3] + "  \u00b7  " + words[4] + "  \u00b7  " +
                                              words[5] + ".\n\n" + trust);
    EXPECT_TRUE(error->isHidden());
}

// reset() returns to the entry screen at once, but the queued join still runs and then moves the
// model on to success. The title must still name Payments after the reset, and it differs from the
// "You're in Payments" of an undisturbed join.
TEST_F(JoinViewTest, AResetDuringAJoinEndsOnTheSuccessScreenWithTheGroupsName) {
    auto joining = model();
    joining->setCode("123456");
    joining->lookUp();
    runJobs();
    joining->connect();
    joining->reset();
    EXPECT_EQ(JoinGroupScreen::of(*joining, Lang::en).kind, JoinGroupScreen::Kind::entry);
    runJobs();
    const JoinGroupScreen screen = JoinGroupScreen::of(*joining, Lang::en);
    EXPECT_EQ(screen.kind, JoinGroupScreen::Kind::success);
    EXPECT_EQ(screen.title, "This computer is connected to Payments");
    EXPECT_EQ(screen.detail, "Set up access so your approved helper can reach this computer when needed.");
}

TEST(OnboardingChoices, ContinueAlwaysStoresGrantAccessWithWhatWasTicked) {
    struct Case {
        std::vector<UseCapability> presses;
        std::string tokens;
    };
    // Two presses on credentials cancel out, and pressing grant access does not remove it. The
    // tokens keep a fixed order: file encryption pressed before credentials still gives
    // grant-access,credentials,file-encryption.
    for (const Case& c : {Case{{}, "grant-access"}, Case{{UseCapability::credentials}, "grant-access,credentials"},
                          Case{{UseCapability::grantAccess}, "grant-access"},
                          Case{{UseCapability::credentials, UseCapability::credentials}, "grant-access"},
                          Case{{UseCapability::fileEncryption, UseCapability::credentials}, "grant-access,credentials,file-encryption"}}) {
        OnboardingChoices choices(Lang::en);
        for (UseCapability capability : c.presses) choices.toggle(capability);
        EXPECT_EQ(choices.profile().tokenList(), c.tokens);
    }
    // The window is due when all three flags are false; any one of them set to true is enough to
    // hold it back.
    EXPECT_TRUE(OnboardingChoices::shouldPresent(false, false, false));
    EXPECT_FALSE(OnboardingChoices::shouldPresent(true, false, false));
    EXPECT_FALSE(OnboardingChoices::shouldPresent(false, true, false));
    EXPECT_FALSE(OnboardingChoices::shouldPresent(false, false, true));
}

TEST(OnboardingChoices, EveryTextHasItsSpanishForm) {
    const OnboardingChoices es(Lang::es);
    EXPECT_EQ(es.haveCodeTitle(), "Tengo un código");
    EXPECT_EQ(es.continueTitle(), "Continuar");
    // The order of the cards is part of the check: grant access, then credentials, then file
    // encryption, the same order the stored tokens use.
    const auto cards = es.cards();
    EXPECT_EQ(cards[0].title, "Conceder acceso a esta máquina");
    EXPECT_EQ(cards[0].detail, "Alguien en quien confías puede trabajar en ella, durante el plazo que tú apruebes.");
    EXPECT_EQ(cards[1].title, "Gestión de credenciales");
    EXPECT_EQ(cards[1].detail, "Guarda los secretos de tus proyectos aquí, cifrados, con una Frase de Recuperación.");
    EXPECT_EQ(cards[2].title, "Cifrado de archivos");
    EXPECT_EQ(cards[2].detail, "Protege carpetas con una Frase de Recuperación.");
    EXPECT_EQ(std::string(OnboardingChoices::windowTitle), "Vantle");
    EXPECT_EQ(JoinGroupScreen::connectTitle(Lang::es), "Conectar esta máquina");
    EXPECT_EQ(JoinGroupScreen::lookUp(Lang::es), "Buscar");
    EXPECT_EQ(JoinGroupScreen::back(Lang::es), "Atrás");
    EXPECT_EQ(JoinGroupScreen::setUpAccess(Lang::es), "Configurar acceso");
    EXPECT_EQ(JoinGroupScreen::codeFieldName(Lang::es), "Código de inscripción");
    EXPECT_EQ(JoinGroupScreen::trustNoteText("Ana", Lang::es),
              "La invitación llegó a través del relé, que podría haberla cambiado. Vantle confía en esta máquina para la custodia y "
              "los secretos escritos solo cuando tú y Ana hayáis comparado seis palabras en una llamada (Confirmar dispositivos).");
    EXPECT_EQ(JoinGroupScreen::wordsText("Ana", {}, Lang::es),
              "Las seis palabras para comparar con Ana aparecerán aquí cuando su Vantle acepte esta máquina.");
    // The words are joined as given, without a check on their number: two words still get the
    // sentence about six. An empty list is the separate case above, which says the words are yet
    // to come.
    EXPECT_EQ(JoinGroupScreen::wordsText("Ana", {"tiger", "zebra"}, Lang::es),
              "Compara estas seis palabras con Ana en la llamada: tiger  \u00b7  zebra.");
    const OnboardingChoices en(Lang::en);
    EXPECT_EQ(en.cards()[1].title, "Credential management");
    EXPECT_EQ(en.haveCodeTitle(), "I have a code");
}

TEST(OnboardingWindow, ContinueStoresTheProfileAndTheCodeEntryReplacesTheCards) {
    (void)testing::offscreenApplication();
    testing::TemporaryFolder home{"vt-onboarding"};
    auto defaults = std::make_shared<UserDefaults>(home.path() / "defaults.json");
    UseProfileModel profile(defaults, false);
    int finished = 0;
    // The third callback runs on Continue. It counts in a local declared before the view, so the
    // counter is still there as long as the view can call it.
    OnboardingView view(profile, Lang::en, {{}, {}, [&] { ++finished; }});
    view.show();
    EXPECT_EQ(view.windowTitle(), "Vantle");
    EXPECT_EQ(view.width(), 420);
    view.findChild<QPushButton*>("card-credentials")->click();
    EXPECT_TRUE(view.findChild<QPushButton*>("card-credentials")->isChecked());
    view.findChild<QPushButton*>("onboarding-continue")->click();
    EXPECT_EQ(finished, 1);
    const auto stored = UseProfileStore::stored(*defaults);
    ASSERT_TRUE(stored);
    // One card was clicked, yet grant-access comes first in what was stored, because the profile
    // includes it whatever is ticked.
    EXPECT_EQ(stored->tokenList(), "grant-access,credentials");

    OnboardingView fresh(profile, Lang::en, {{}, {}, {}});
    fresh.show();
    fresh.findChild<QPushButton*>("onboarding-have-code")->click();
    auto* join = fresh.findChild<QWidget*>("join-group-view");
    ASSERT_NE(join, nullptr);
    EXPECT_TRUE(join->isVisible());
    // The button can still be found, so the swap hides the cards' controls and does not delete
    // them.
    EXPECT_FALSE(fresh.findChild<QPushButton*>("onboarding-continue")->isVisible());
    QApplication::processEvents();
    // The join view on its own is 380 wide. Events are processed first so that any pending layout
    // has happened, and the window must still keep its own 420.
    EXPECT_EQ(fresh.width(), 420);
}

}  // namespace
}  // namespace vantle
