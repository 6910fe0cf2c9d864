/*
 * Supplies the onboarding texts in Spanish when the language is es and in English otherwise, and
 * keeps the set of ticked capabilities that the profile is later built from.
 */
#include "VantleUI/Windows/OnboardingChoices.h"

namespace vantle {

std::array<OnboardingChoices::Card, 3> OnboardingChoices::cards() const {
    const bool es = lang_ == Lang::es;
    return {{
        {UseCapability::grantAccess, es ? "Conceder acceso a esta máquina" : "Grant access to this computer",
         es ? "Alguien en quien confías puede trabajar en ella, durante el plazo que tú apruebes."
            : "Someone you trust can work on it, for a period you approve."},
        {UseCapability::credentials, es ? "Gestión de credenciales" : "Credential management",
         es ? "Guarda los secretos de tus proyectos aquí, cifrados, con una Frase de Recuperación."
            : "Hold project secrets here, encrypted, with a Recovery Phrase."},
        {UseCapability::fileEncryption, es ? "Cifrado de archivos" : "File encryption",
         es ? "Protege carpetas con una Frase de Recuperación." : "Protect folders with a Recovery Phrase."},
    }};
}

std::string OnboardingChoices::haveCodeTitle() const { return lang_ == Lang::es ? "Tengo un código" : "I have a code"; }
std::string OnboardingChoices::continueTitle() const { return lang_ == Lang::es ? "Continuar" : "Continue"; }

// Erasing by key returns how many elements went, 0 or 1. Starting from an empty set, the first
// call removes 0 and so inserts the capability; a second call removes 1 and inserts nothing.
void OnboardingChoices::toggle(UseCapability capability) {
    if (!selected_.erase(capability)) selected_.insert(capability);
}

}  // namespace vantle
