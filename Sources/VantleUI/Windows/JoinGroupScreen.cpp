/*
 * Maps the model's state to one of three screens without changing the model, so it can be called
 * as often as needed, both for drawing and for checking what a click may do. of() picks the screen
 * and fills it from the fixed texts here or, once there is a ticket, from EnrollmentPresentation.
 * Every text made here takes the language as an argument, and no language is stored.
 */
#include "VantleUI/Windows/JoinGroupScreen.h"

#include "Vantle/Groups/EnrollmentPresentation.h"

namespace vantle {

std::string JoinGroupScreen::connectTitle(Lang lang) { return lang == Lang::es ? "Conectar esta máquina" : "Connect this computer"; }
std::string JoinGroupScreen::codePrompt(Lang lang) {
    return lang == Lang::es ? "Escribe el código de inscripción de 6 dígitos que te dieron."
                            : "Enter the 6-digit enrollment code you were given.";
}
std::string JoinGroupScreen::lookUp(Lang lang) { return lang == Lang::es ? "Buscar" : "Look up"; }
std::string JoinGroupScreen::back(Lang lang) { return lang == Lang::es ? "Atrás" : "Back"; }
std::string JoinGroupScreen::setUpAccess(Lang lang) { return lang == Lang::es ? "Configurar acceso" : "Set up access"; }

std::string JoinGroupScreen::codeFieldName(Lang lang) { return lang == Lang::es ? "Código de inscripción" : "Enrollment code"; }
std::string JoinGroupScreen::trustNoteText(const std::string& inviter, Lang lang) {
    if (lang == Lang::es) {
        return "La invitación llegó a través del relé, que podría haberla cambiado. Vantle confía en esta máquina para la custodia "
               "y los secretos escritos solo cuando tú y " +
               inviter + " hayáis comparado seis palabras en una llamada (Confirmar dispositivos).";
    }
    return "The invite came through the relay, which could have changed it. Vantle trusts this computer with custody and typed "
           "secrets only once you and " +
           inviter + " have compared six words on a call (Confirm devices).";
}

// Returns one sentence in either case, so the success screen has the same layout before and after
// the words arrive. An empty list means they are not in yet.
std::string JoinGroupScreen::wordsText(const std::string& inviter, const std::vector<std::string>& words, Lang lang) {
    if (words.empty()) {
        if (lang == Lang::es)
            return "Las seis palabras para comparar con " + inviter + " aparecerán aquí cuando su Vantle acepte esta máquina.";
        return "The six words to compare with " + inviter + " show here once their Vantle has taken this computer in.";
    }
    std::string list;
    // The separator goes before every word but the first, so two words "a" and "b" give "a  ·  b"
    // with none at either end.
    for (std::size_t index = 0; index < words.size(); ++index) list += (index == 0 ? "" : "  \u00b7  ") + words[index];
    if (lang == Lang::es) return "Compara estas seis palabras con " + inviter + " en la llamada: " + list + ".";
    return "Compare these six words with " + inviter + " on your call: " + list + ".";
}

// The order of the tests decides the screen. A finished join comes first because the ticket can
// still be there, and testing the ticket first would show the confirmation again.
JoinGroupScreen JoinGroupScreen::of(const JoinGroupModel& model, Lang lang) {
    JoinGroupScreen screen;
    // Set before the screen is chosen, so an error shows on whichever one results.
    screen.error = model.errorMessage();
    screen.showsProgress = model.isBusy();
    if (model.joined()) {
        screen.kind = Kind::success;
        if (model.ticket()) {
            const EnrollmentPresentation texts(*model.ticket());
            screen.title = texts.successTitle;
            screen.detail = texts.successDetail;
            // Refers into the model's ticket, which is not touched while this function runs.
            const std::string& inviter = model.ticket()->creatorDisplayName;
            // The words, or the notice that they are still to come, stand above the note as a
            // paragraph of their own, because comparing them is the next thing to do.
            screen.trustNote = wordsText(inviter, model.words(), lang) + "\n\n" + trustNoteText(inviter, lang);
        } else {
            // A reset during the join leaves no ticket to describe it.
            screen.title = "This computer is connected to " + model.joined()->displayName;
            screen.detail = "Set up access so your approved helper can reach this computer when needed.";
        }
        screen.primaryAction = setUpAccess(lang);
        // Does not depend on the model: setting up access is open as soon as the join is done,
        // even while the words are still missing.
        screen.primaryEnabled = true;
        // After the join, the one error is a refused pairing nonce: it stays in view.
        screen.showsProgress = false;
    } else if (!model.ticket()) {
        screen.kind = Kind::entry;
        screen.title = connectTitle(lang);
        screen.detail = codePrompt(lang);
        screen.primaryAction = lookUp(lang);
        // The model decides when a code can be looked up; the view disables the button by this
        // flag and checks it again on a click.
        screen.primaryEnabled = model.canLookUp();
    } else {
        const EnrollmentPresentation texts(*model.ticket());
        screen.kind = Kind::confirmation;
        screen.title = texts.confirmationTitle;
        screen.detail = texts.confirmationDetail;
        screen.trustNote = trustNoteText(model.ticket()->creatorDisplayName, lang);
        screen.primaryAction = texts.primaryActionTitle;
        screen.primaryEnabled = model.canJoin();
        // Only this screen can go back: on entry there is nothing to undo, and after success the
        // join is done.
        screen.showsBack = true;
    }
    return screen;
}

}  // namespace vantle
