// What an input method learns of a secret field: on Wayland, Qt's text-input asks the focused
// widget through input-method queries and sends the answers (the surrounding text above all) to
// the compositor and its keyboard, ordinary processes of the person. Every secret field answers
// that it takes no input method and hands out no text, whatever its echo mode or read-only
// state: the prompts' inputs and the device owner's password dialog here; the recovery helper's
// word fields, of the same type, are typed into on a real weston (InputMethodOnWeston).

#include "VantleUI/Fields/SecretTextField.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <QApplication>
#include <QInputMethodQueryEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vantle {
namespace {

constexpr const char* typedMarker = "vt-marker-7Qz";

// Asks the field as the platform's input context does (the event, and the invokable form the
// input method calls by name), and reports what of it mentions the marker or enables editing.
void expectNothingForTheInputMethod(QLineEdit& field, const std::string& what) {
    SCOPED_TRACE(what);
    const Qt::InputMethodQueries asked = Qt::ImEnabled | Qt::ImSurroundingText | Qt::ImCurrentSelection | Qt::ImTextBeforeCursor |
                                         Qt::ImTextAfterCursor | Qt::ImCursorPosition | Qt::ImAnchorPosition | Qt::ImHints;
    QInputMethodQueryEvent query(asked);
    QCoreApplication::sendEvent(&field, &query);
    EXPECT_FALSE(query.value(Qt::ImEnabled).toBool()) << "the input method is on";
    const auto hints = Qt::InputMethodHints(query.value(Qt::ImHints).toInt());
    for (const Qt::InputMethodHint hint : {Qt::ImhHiddenText, Qt::ImhSensitiveData, Qt::ImhNoPredictiveText, Qt::ImhNoAutoUppercase})
        EXPECT_TRUE(hints.testFlag(hint)) << "hint " << hint << " missing";
    for (const Qt::InputMethodQuery text : {Qt::ImSurroundingText, Qt::ImCurrentSelection, Qt::ImTextBeforeCursor, Qt::ImTextAfterCursor})
        EXPECT_FALSE(query.value(text).toString().contains(QLatin1String(typedMarker))) << "query " << text << " gave the text";
    QVariant invoked;
    ASSERT_TRUE(QMetaObject::invokeMethod(&field, "inputMethodQuery", Q_RETURN_ARG(QVariant, invoked),
                                          Q_ARG(Qt::InputMethodQuery, Qt::ImSurroundingText), Q_ARG(QVariant, QVariant())));
    EXPECT_FALSE(invoked.toString().contains(QLatin1String(typedMarker))) << "the invokable query gave the text";
    ASSERT_TRUE(QMetaObject::invokeMethod(&field, "inputMethodQuery", Q_RETURN_ARG(QVariant, invoked),
                                          Q_ARG(Qt::InputMethodQuery, Qt::ImEnabled), Q_ARG(QVariant, QVariant())));
    EXPECT_FALSE(invoked.toBool()) << "the invokable query enabled the input method";
}

void typeTypedMarker(QLineEdit& field) {
    field.setFocus();
    QTest::keyClicks(&field, QLatin1String(typedMarker));
    ASSERT_EQ(field.text(), QLatin1String(typedMarker));
}

TEST(SecretFieldInputMethod, NoSecretFieldTakesPartInInputMethodEditing) {
    testing::offscreenApplication();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    SecretTextField* input = PromptWidgets::secretInput(&window, column, QStringLiteral("secret"));
    window.show();
    typeTypedMarker(*input);
    expectNothingForTheInputMethod(*input, "a prompt's input");

    // The line edit would turn input methods on again when its state changes.
    input->setReadOnly(true);
    input->setReadOnly(false);
    input->setEchoMode(QLineEdit::Normal);
    expectNothingForTheInputMethod(*input, "shown, after a read-only spell");
    EXPECT_FALSE(input->testAttribute(Qt::WA_InputMethodEnabled));

    DeviceOwnerPasswordDialog dialog("Vantle is asking to save a key", "Password:");
    dialog.show();
    auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("device-owner-password"));
    ASSERT_NE(password, nullptr);
    typeTypedMarker(*password);
    expectNothingForTheInputMethod(*password, "the device owner's password");
    dialog.reject();
}

}  // namespace
}  // namespace vantle
