#pragma once

// Where the desktop offers no tray (a bare X server, GNOME without an indicator extension), this
// small window stands in for the tray icon so that the app is never invisible: the icon, the
// version and state line, and a button that opens the same menu. Closing it minimises it; the
// menu's Quit ends the app.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;

namespace vantle {

class FallbackWindow final : public QWidget {
public:
    static constexpr const char* title = "Vantle";

    explicit FallbackWindow(QMenu* menu, QWidget* parent = nullptr);
    // The icon and its description, as the tray would show them.
    void setState(const QIcon& icon, const QString& description);
    // Opens the menu as a popup of this window, within the screen's available area.
    void openMenu();
    // Where a menu of `menu`'s size opens for a button at `button` (global coordinates) on a
    // screen whose available area is `area`.
    static QPoint menuPosition(const QRect& button, const QSize& menu, const QRect& area);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QMenu* menu_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* description_ = nullptr;
    QPushButton* menuButton_ = nullptr;
};

}  // namespace vantle
