#pragma once

// Small pieces the main window's views share: named symbols drawn from the icon theme (or the
// style's own icons where the theme lacks them), dividers, text styles and a label that elides.

#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QString>

#include <string>

class QAbstractButton;

namespace vantle::MainView {

// The icon for a named symbol ("folder", "key", "eye" ...); a null icon when none fits.
QIcon symbolIcon(const std::string& symbol);
// An image-only button shows the symbol; without one it falls back to the short text.
void applySymbol(QAbstractButton* button, const std::string& symbol, const QString& fallbackText);

QFrame* divider(QWidget* parent, bool vertical = false);
QString fromStd(const std::string& text);

enum class TextStyle { title2, title3, headline, body, callout, caption, caption2 };
QFont styledFont(TextStyle style, bool semibold = false, bool monospaced = false);
// Secondary and tertiary foreground styles.
void setSecondary(QWidget* widget, bool tertiary = false);

// A one-line label that elides its text in the middle or at the end to fit its width.
class ElidedLabel final : public QLabel {
public:
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr) : QLabel(parent), mode_(mode) {}
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    Qt::TextElideMode mode_;
    QString full_;
};

}  // namespace vantle::MainView
