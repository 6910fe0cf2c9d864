/*
 * Pins how the display language is chosen and what follows from it. A stored setting wins if it
 * parses; otherwise the first preferred language decides, and English is the fallback. The
 * preferred languages come from locale variables, either read from a list of entries or remembered
 * before the environment changes. The chosen language holds for the life of a process, so those
 * checks run in child processes, while the window titles are also tested with the language passed
 * in.
 */
#include "Vantle/VaultModel/Lang.h"
#include "Vantle/VaultModel/NavigationWindow.h"
#include "VantlePlatform/Session/PreferredLanguages.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "support/DiagnosticsFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::TemporaryHome;

TEST(Lang, ParseTakesExactlyTheTwoCodesAfterTrimmingSpacesAndTabs) {
    // Case is ignored, and spaces and tabs around the code are trimmed, but a line break is not. A
    // code with a region, such as es-ES, is no setting, although fromLocale below accepts that
    // form.
    const struct {
        const char* text;
        std::optional<Lang> expected;
    } rows[] = {
        {"en", Lang::en},       {"es", Lang::es},          {" ES ", Lang::es}, {"\tEn\t", Lang::en},  {"es-ES", std::nullopt},
        {"es\n", std::nullopt}, {"spanish", std::nullopt}, {"", std::nullopt}, {"e s", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(Lang::parse(row.text), row.expected) << '"' << row.text << '"';
}

TEST(Lang, FromLocaleGoesByTheLanguagePrefix) {
    // The region and the case do not matter, and a leading space is tolerated. A single letter is
    // too short to name a language.
    const struct {
        const char* identifier;
        std::optional<Lang> expected;
    } rows[] = {
        {"es-419", Lang::es},    {"es-MX", Lang::es}, {"EN-gb", Lang::en}, {" en", Lang::en},
        {"fr-FR", std::nullopt}, {"", std::nullopt},  {"e", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(Lang::fromLocale(row.identifier), row.expected) << row.identifier;
}

TEST(Lang, StoredSettingThenFirstPreferredLanguageThenEnglish) {
    TemporaryHome home;
    UserDefaults defaults = UserDefaults::standard();
    using List = std::vector<std::string>;
    // A stored es-ES is ignored, not read as Spanish: with en-GB as the system language the result
    // is English. French in first place gives English too, even with es-ES behind it.
    const struct {
        const char* situation;
        std::optional<std::string> stored;
        List preferred;
        Lang expected;
    } rows[] = {
        {"ES with a space on each side", " ES ", {"en-US"}, Lang::es},
        {"es-ES is no setting: the system decides", "es-ES", {"es-MX"}, Lang::es},
        {"es-ES is no setting: English system", "es-ES", {"en-GB"}, Lang::en},
        {"the setting wins over the system", "en", {"es"}, Lang::en},
        {"only the first preferred language counts", std::nullopt, {"fr-FR", "es-ES"}, Lang::en},
        {"es-419 first", std::nullopt, {"es-419"}, Lang::es},
        {"nothing at all", std::nullopt, {}, Lang::en},
    };
    for (const auto& row : rows) {
        if (row.stored) {
            defaults.setString(Lang::defaultsKey, *row.stored);
        } else {
            // The rows share one store, so the setting left by an earlier row has to be removed.
            defaults.remove(Lang::defaultsKey);
        }
        EXPECT_EQ(Lang::choose(defaults, row.preferred), row.expected) << row.situation;
    }
    // A setting of another type is no setting.
    defaults.setBoolean(Lang::defaultsKey, true);
    // The stored value is now a boolean, so Spanish can come only from the preferred list.
    EXPECT_EQ(Lang::choose(defaults, {"es"}), Lang::es);
}

TEST(Lang, TheSettingPersistsAndIsReadOnceForTheProcess) {
    TemporaryHome home;
    UserDefaults::standard().setString(Lang::defaultsKey, "es");
    // A fresh store over the same file sees the setting: it lives in the file, not the object.
    EXPECT_EQ(UserDefaults::standard().string(Lang::defaultsKey), "es");

    // The first answer of current() stays for the whole process, so it is asked for in a child.
    // The child reports a failed check by throwing, which the parent sees as an exit that is not
    // clean.
    const int status = testing::runInChild([] {
        ::setenv("LANGUAGE", "en_US", 1);
        // LANGUAGE says English here, so Spanish shows that the setting outranks the environment.
        if (Lang::current() != Lang::es) throw std::runtime_error("setting not applied");
        UserDefaults::standard().setString(Lang::defaultsKey, "en");
        // Fixed for the life of the process: the change waits for the next launch.
        if (Lang::current() != Lang::es) throw std::runtime_error("language changed within the process");
        // Called without a language, the title follows the one fixed for the process, even though
        // the stored setting now says English.
        if (NavigationWindow::joinGroup().title != "Conectar esta máquina") throw std::runtime_error("title");
    });
    EXPECT_TRUE(testing::exitedCleanly(status));

    // A new process stands for the next launch and reads the "en" that the first child stored.
    const int nextLaunch = testing::runInChild([] {
        if (Lang::current() != Lang::en) throw std::runtime_error("stored change not applied at the next launch");
    });
    EXPECT_TRUE(testing::exitedCleanly(nextLaunch));
}

TEST(Lang, TextsWithASpanishPair) {
    EXPECT_EQ(Lang(Lang::en).text("Access", "Acceso"), "Access");
    EXPECT_EQ(Lang(Lang::es).text("Access", "Acceso"), "Acceso");
    EXPECT_EQ(NavigationWindow::joinGroup(Lang::en), (NavigationWindow{"join-group", "Connect This Computer"}));
    EXPECT_EQ(NavigationWindow::joinGroup(Lang::es), (NavigationWindow{"join-group", "Conectar esta máquina"}));
}

TEST(NavigationWindow, IdsAndTitlesOfEveryWindow) {
    const std::array<NavigationWindow, 7> expected{{
        {"access", "Access"},
        {"security", "Security"},
        {"users", "VT - Users"},
        {"recovery-custody", "Recovery"},
        {"organization-admin", "Organizations"},
        {"protected-files", "Protected Files"},
        {"join-group", "Connect This Computer"},
    }};
    // Compares the order of the windows as well as their ids and titles; index 6 below relies on
    // joinGroup being last.
    EXPECT_EQ(NavigationWindow::all(Lang::en), expected);
    EXPECT_EQ(NavigationWindow::all(Lang::es)[6].title, "Conectar esta máquina");
}

TEST(PreferredLanguages, LocaleVariablesInGettextOrder) {
    using List = std::vector<std::string>;
    // Precedence goes by variable, not by position in the list. In the first row LANGUAGE comes
    // second but is read first: es_MX:fr splits at the colon into es-MX and fr, then LANG loses
    // its codeset and adds en-US.
    const struct {
        const char* situation;
        List entries;
        List expected;
    } rows[] = {
        {"LANGUAGE list first", {"LANG=en_US.UTF-8", "LANGUAGE=es_MX:fr"}, {"es-MX", "fr", "en-US"}},
        {"codeset and modifier dropped", {"LC_ALL=es_ES.UTF-8@euro"}, {"es-ES"}},
        {"C and POSIX name no language", {"LC_ALL=C", "LC_MESSAGES=POSIX", "LANG=C.UTF-8"}, {}},
        {"LC_ALL before LC_MESSAGES before LANG", {"LANG=fr_FR", "LC_MESSAGES=de_DE", "LC_ALL=es"}, {"es", "de-DE", "fr-FR"}},
        {"empty entries skipped", {"LANGUAGE=::es:", "LANG="}, {"es"}},
        {"nothing set", {"HOME=/home/a"}, {}},
    };
    for (const auto& row : rows) EXPECT_EQ(PreferredLanguages::fromEnvironment(row.entries), row.expected) << row.situation;
}

TEST(PreferredLanguages, RememberedBeforeTheEnvironmentIsReplaced) {
    TemporaryHome home;  // no stored setting
    const int status = testing::runInChild([] {
        ::setenv("LANGUAGE", "es_AR", 1);
        PreferredLanguages::rememberInherited({"LANGUAGE=es_AR", "LANG=es_AR.UTF-8", "SECRET=x"});
        ::setenv("LANGUAGE", "en_US", 1);
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
        // One entry comes from LANGUAGE and one from LANG, so a repeated language is kept. The
        // English values set above must not show up.
        if (PreferredLanguages::current() != std::vector<std::string>{"es-AR", "es-AR"})
            throw std::runtime_error("the remembered languages were not kept");
        if (Lang::current() != Lang::es) throw std::runtime_error("the remembered language was not used");
    });
    EXPECT_TRUE(testing::exitedCleanly(status));
}

}  // namespace
}  // namespace vantle
