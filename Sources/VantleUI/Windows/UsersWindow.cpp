/*
 * Shows the people known to the presence model as grouped rows in a small window that can float
 * above others. Each rebuild turns the model and the current time into one presentation value and
 * draws the subtitle, footer and groups from it, so the widgets hold no presence state of their
 * own. Every showing resolves the role again and closes the window for anyone but an admin. The
 * on-top choice and the frame are kept in the user defaults, and failures there are swallowed so
 * that the window still works. The restoring_ flag marks geometry and visibility changes the code
 * makes itself, which must not be stored as the person's.
 */
#include "VantleUI/Windows/UsersWindow.h"

#include "VantleUI/Shell/QtText.h"

#include "Vantle/Presence/PresenceModel.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Windows/Main/MainWidgets.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>
#include <sstream>

namespace vantle {

namespace {

using Presentation = UsersWindowPresentation;

// The green serves both the online dot and the row tint, the orange both the question mark and the
// footer's error text.
const QColor green(52, 168, 83);
const QColor orange(230, 126, 34);

// Fading the palette's own text colour, rather than naming a grey, keeps the text readable on
// light and dark themes alike.
QColor secondary(const QWidget& widget) {
    QColor colour = widget.palette().color(QPalette::WindowText);
    colour.setAlphaF(0.65f);
    return colour;
}

QColor tertiary(const QWidget& widget) {
    QColor colour = widget.palette().color(QPalette::WindowText);
    colour.setAlphaF(0.45f);
    return colour;
}

// The alpha must be part of the text, or the faded colours would come out opaque in a style sheet.
// The opaque green, for example, becomes #ff34a853.
QString colourCSS(const QColor& colour) { return colour.name(QColor::HexArgb); }

// A 9 x 9 status indicator, drawn: a filled green dot, a faint ring, or an orange question mark
// (the theme's question icon when it has one).
class StatusIndicator : public QWidget {
public:
    StatusIndicator(Presentation::Indicator indicator, QWidget* parent) : QWidget(parent), indicator_(indicator) {
        setFixedSize(9, 9);
        // The object name carries the state, so the drawn indicator can be told apart without
        // looking at its pixels.
        setObjectName(indicator == Presentation::Indicator::filledGreen ? "status-online"
                      : indicator == Presentation::Indicator::emptyRing ? "status-offline"
                                                                        : "status-unreadable");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset fits the ring's 1-pixel pen: the outline runs from 0.5 to 8.5, so
        // its stroke covers 0 to 9, exactly the widget, and is not clipped.
        const QRectF box(0.5, 0.5, 8, 8);
        switch (indicator_) {
        case Presentation::Indicator::filledGreen:
            painter.setPen(Qt::NoPen);
            painter.setBrush(green);
            painter.drawEllipse(box);
            break;
        case Presentation::Indicator::emptyRing: {
            QColor ring = secondary(*this);
            // Multiplies the alpha the colour already has: 0.65 times 0.45 leaves about 0.29.
            ring.setAlphaF(ring.alphaF() * 0.45f);
            painter.setPen(QPen(ring, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(box);
            break;
        }
        case Presentation::Indicator::questionMark: {
            const QIcon themed = QIcon::fromTheme("dialog-question");
            // A theme without this icon yields a null one; only then is the orange disc with its
            // question mark drawn by hand.
            if (!themed.isNull()) {
                themed.paint(&painter, rect());
                break;
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(orange);
            painter.drawEllipse(box);
            painter.setPen(Qt::white);
            QFont font = painter.font();
            font.setPixelSize(8);
            font.setBold(true);
            painter.setFont(font);
            painter.drawText(rect(), Qt::AlignCenter, "?");
            break;
        }
        }
    }

private:
    Presentation::Indicator indicator_;
};

// One party: the indicator, the name, and the status text, on a rounded background that is
// faintly green while the party is online.
class PersonRow : public QWidget {
public:
    // Everything shown is copied out of the person here, so the row keeps no reference to the
    // presentation, which is gone once rebuild returns.
    PersonRow(const Presentation::Person& person, QWidget* parent) : QWidget(parent), tinted_(person.tinted) {
        setObjectName(QString("person-") + qtText(person.id));
        setToolTip(qtText(person.tooltip));
        setAccessibleName(qtText(person.accessibleLabel));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(10);
        row->addWidget(new StatusIndicator(person.indicator, this), 0, Qt::AlignVCenter);
        // A long name is shortened to the room the row leaves it, so the status stays in view; the
        // row's tool tip holds the whole name.
        auto* name = new MainView::ElidedLabel(Qt::ElideRight, this);
        name->setObjectName("person-name");
        name->setFullText(qtText(person.displayName));
        // A widget with an empty tool tip passes the request to its parent, so hovering over the
        // name shows the row's tool tip.
        name->setToolTip({});
        // The name takes the stretch and the status does not, so spare width goes to the name.
        row->addWidget(name, 1);
        row->addSpacing(6);
        if (person.statusText) {
            auto* status = new QLabel(qtText(*person.statusText), this);
            status->setObjectName("person-status");
            QFont font = status->font();
            font.setPointSizeF(font.pointSizeF() * 0.85);
            font.setStyleHint(QFont::Monospace);
            status->setFont(font);
            status->setStyleSheet("color: " + colourCSS(secondary(*this)));
            row->addWidget(status);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Without a tint nothing is painted and the parent's background shows through.
        if (!tinted_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor background = green;
        background.setAlphaF(0.08f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, background);
    }

private:
    bool tinted_;
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet("color: " + colourCSS(tertiary(*parent)));
    return line;
}

// Prefers the desktop theme's icon and calls draw only when there is none. The drawing gets a 28
// by 28 box inside a 32 by 32 pixmap, which leaves a 2-pixel margin for strokes that reach past
// the box.
QIcon symbol(const char* themeName, const std::function<void(QPainter&, const QRectF&)>& draw) {
    QIcon themed = QIcon::fromTheme(themeName);
    if (!themed.isNull()) return themed;
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, QRectF(2, 2, 28, 28));
    return QIcon(pixmap);
}

void drawArrowClockwise(QPainter& painter, const QRectF& box) {
    painter.setPen(QPen(QColor(110, 110, 110), 3, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The arc
    // starts at 60 degrees and sweeps 300, ending at three o'clock, so the gap is at the upper
    // right, where the two lines below add the arrowhead.
    painter.drawArc(box.adjusted(4, 4, -4, -4), 60 * 16, 300 * 16);
    // For the 28-unit box at 2, 2 the tip lands near 23.8, 7.0, close to the arc's start at 21,
    // 7.3.
    const QPointF tip(box.center().x() + box.width() * 0.28, box.top() + box.height() * 0.18);
    painter.drawLine(tip, tip + QPointF(-7, -1));
    painter.drawLine(tip, tip + QPointF(1, 7));
}

// Two heads above two rounded shoulders, with offsets meant for a box 28 units wide. The shoulders
// overlap by 2 units and share one colour, so they merge into a group.
void drawPeople(QPainter& painter, const QRectF& box) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(130, 130, 130));
    painter.drawEllipse(QRectF(box.left() + 3, box.top() + 4, 9, 9));
    painter.drawEllipse(QRectF(box.left() + 15, box.top() + 3, 10, 10));
    painter.drawRoundedRect(QRectF(box.left(), box.top() + 15, 14, 11), 5, 5);
    painter.drawRoundedRect(QRectF(box.left() + 12, box.top() + 15, 16, 12), 6, 6);
}

}  // namespace

// Builds the fixed frame of the window once; only the subtitle, the footer text and the list's
// rows change afterwards. An empty now function is replaced by the system clock, so rebuild can
// call now_ without a check.
UsersWindow::UsersWindow(std::shared_ptr<PresenceModel> model, std::shared_ptr<UserDefaults> defaults, std::function<AppRole()> resolveRole,
                         std::function<BridgeDate()> now, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), defaults_(std::move(defaults)), resolveRole_(std::move(resolveRole)),
      now_(now ? std::move(now) : [] { return BridgeDate(Clock::system().now()); }) {
    setObjectName("users");
    setWindowTitle(qtText(Presentation::windowTitle));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(true);
    // Must come before restoreFrame, which rejects a stored frame smaller than this minimum. The
    // size set next is what remains when no stored frame is used.
    setMinimumSize(280, 220);
    resize(320, 400);
    if (defaults_) {
        try {
            // With no stored choice the window stays on top. If reading throws, the member keeps
            // the value it had.
            alwaysOnTop_ = defaults_->boolean(Presentation::alwaysOnTopKey).value_or(true);
        } catch (const std::exception&) {
        }
    }
    // Set while the window is still hidden, so there is nothing to unmap and show again.
    setWindowFlag(Qt::WindowStaysOnTopHint, alwaysOnTop_);
    KeyboardAccess::installWindowRoles();
    KeyboardAccess::closeWithKeys(*this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 10, 14, 10);
    headerRow->setSpacing(10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(qtText(Presentation::title), header);
    title->setObjectName("users-title");
    WindowParts::embolden(title);
    subtitle_ = new QLabel(header);
    subtitle_->setObjectName("users-subtitle");
    QFont caption = subtitle_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    subtitle_->setFont(caption);
    subtitle_->setStyleSheet("color: " + colourCSS(secondary(*this)));
    titles->addWidget(title);
    titles->addWidget(subtitle_);
    headerRow->addLayout(titles);
    headerRow->addStretch(1);
    headerRow->addSpacing(8);
    onTop_ = new QCheckBox(qtText(Presentation::onTopLabel), header);
    onTop_->setObjectName("users-on-top");
    onTop_->setFont(caption);
    onTop_->setToolTip(qtText(Presentation::onTopHelp));
    // Checked before the signal is connected, so showing the stored choice does not write it back.
    onTop_->setChecked(alwaysOnTop_);
    connect(onTop_, &QCheckBox::toggled, this, [this](bool on) { setAlwaysOnTop(on); });
    headerRow->addWidget(onTop_);
    column->addWidget(header);
    column->addWidget(divider(this));

    empty_ = new QWidget(this);
    empty_->setObjectName("users-empty");
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    auto* people = new QLabel(empty_);
    people->setPixmap(symbol("system-users", drawPeople).pixmap(28, 28));
    people->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(people);
    auto* emptyTitle = new QLabel(qtText(Presentation::emptyTitle), empty_);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyTitle->setStyleSheet("color: " + colourCSS(secondary(*this)));
    emptyColumn->addWidget(emptyTitle);
    auto* emptyDetail = new QLabel(qtText(Presentation::emptyDetail), empty_);
    emptyDetail->setAlignment(Qt::AlignCenter);
    emptyDetail->setWordWrap(true);
    emptyDetail->setContentsMargins(24, 0, 24, 0);
    emptyDetail->setFont(caption);
    emptyDetail->setStyleSheet("color: " + colourCSS(tertiary(*this)));
    emptyColumn->addWidget(emptyDetail);
    emptyColumn->addStretch(1);
    // The empty notice and the list get the same stretch and take turns in the same space; rebuild
    // shows one and hides the other.
    column->addWidget(empty_, 1);

    scroll_ = WindowParts::downwardScroll(this, "users-list");
    list_ = new QWidget(scroll_);
    listColumn_ = new QVBoxLayout(list_);
    listColumn_->setContentsMargins(14, 14, 14, 14);
    listColumn_->setSpacing(14);
    scroll_->setWidget(list_);
    column->addWidget(scroll_, 1);

    column->addWidget(divider(this));
    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 8, 14, 8);
    footer_ = new QLabel(footer);
    footer_->setObjectName("users-footer");
    QFont small = footer_->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    footer_->setFont(small);
    footerRow->addWidget(footer_);
    footerRow->addStretch(1);
    refresh_ = new QToolButton(footer);
    refresh_->setObjectName("users-refresh");
    refresh_->setAutoRaise(true);
    refresh_->setIcon(symbol("view-refresh", drawArrowClockwise));
    refresh_->setToolTip(qtText(Presentation::refreshHelp));
    refresh_->setAccessibleName(qtText(Presentation::refreshHelp));
    // The tick runs on its own; the button neither waits for it nor turns off. A press while a
    // tick runs joins that tick.
    connect(refresh_, &QToolButton::clicked, this, [this] {
        if (model_) model_->tick();
    });
    footerRow->addWidget(refresh_);
    column->addWidget(footer);

    // A drag or a resize moves the frame many times a second; it is stored once it settles.
    frameTimer_ = new QTimer(this);
    // Starting a running timer begins its interval anew, so a long drag leads to one save, 400 ms
    // after the last movement.
    frameTimer_->setSingleShot(true);
    frameTimer_->setInterval(400);
    connect(frameTimer_, &QTimer::timeout, this, [this] { saveFrame(); });

    restoreFrame();
    rebuild();
}

// Replaces all rows instead of comparing them with the old ones, so nothing that must survive a
// refresh may be kept in a row widget. Without a model it leaves the window as it is.
void UsersWindow::rebuild() {
    if (!model_) return;
    const Presentation presentation = Presentation::make(*model_, now_());
    if (!presentation.showsContent && isVisible()) {
        // A role that turned to member while the window was open closes it.
        QTimer::singleShot(0, this, [this] { close(); });
    }
    subtitle_->setText(qtText(presentation.subtitle));
    switch (presentation.footer.role) {
    case Presentation::FooterRole::error: footer_->setStyleSheet("color: " + colourCSS(orange)); break;
    case Presentation::FooterRole::tertiary: footer_->setStyleSheet("color: " + colourCSS(tertiary(*this))); break;
    case Presentation::FooterRole::secondary: footer_->setStyleSheet("color: " + colourCSS(secondary(*this))); break;
    }
    footer_->setText(qtText(presentation.footer.text));

    // takeAt hands the layout item to the caller, but deleting an item does not delete its widget,
    // so the two are freed separately. The widgets go later, from the event loop, in case one of
    // them is still handling an event. The closing stretch is an item with no widget.
    while (QLayoutItem* item = listColumn_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    for (const Presentation::Block& block : presentation.blocks) {
        auto* group = new QWidget(list_);
        group->setObjectName(QString("group-") + qtText(block.id));
        auto* groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 0, 0, 0);
        groupColumn->setSpacing(6);
        auto* caption = new QLabel(qtText(block.caption), group);
        caption->setObjectName("group-caption");
        QFont font = caption->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        font.setWeight(QFont::DemiBold);
        caption->setFont(font);
        caption->setStyleSheet("color: " + colourCSS(secondary(*this)));
        groupColumn->addWidget(caption);
        for (const Presentation::Person& person : block.people) groupColumn->addWidget(new PersonRow(person, group));
        listColumn_->addWidget(group);
    }
    // The loop above removed the old stretch too, so it is added again; it keeps a short list at
    // the top.
    listColumn_->addStretch(1);
    empty_->setVisible(presentation.blocks.empty());
    scroll_->setVisible(!presentation.blocks.empty());
}

// Serves both the check box and direct callers. When the box disagrees, setChecked emits toggled
// and enters this method a second time; that inner call finds the box in agreement, so the
// recursion ends there. The outer call then stores the same value again and finds the window flag
// already right.
void UsersWindow::setAlwaysOnTop(bool on) {
    alwaysOnTop_ = on;
    if (onTop_->isChecked() != on) onTop_->setChecked(on);
    if (defaults_) {
        // A failed write loses only the memory of the choice; the window still changes its level
        // now.
        try {
            defaults_->setBoolean(Presentation::alwaysOnTopKey, on);
        } catch (const std::exception&) {
        }
    }
    applyWindowLevel();
}

void UsersWindow::applyWindowLevel() {
    // Leaves early when the flag already matches, which avoids needless flicker. It also ends the
    // cycle in which show below runs showEvent, which calls this method again.
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == alwaysOnTop_) return;
    // Read before the flag changes, because the change hides the window and isVisible would then
    // be false. A window that was hidden stays hidden.
    const bool shown = isVisible();
    // Changing a window flag unmaps the window; it comes back where it was at once.
    restoring_ = true;
    setWindowFlag(Qt::WindowStaysOnTopHint, alwaysOnTop_);
    restoring_ = false;
    if (shown) show();
}

void UsersWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Resolved on every showing, since the role may have changed while the window was hidden.
    if (model_ && resolveRole_) model_->setAppRole(resolveRole_());
    // A missing model is treated like a role that may not see the list. The close waits for the
    // event loop because the show is still in progress, and the early return leaves the rows
    // unbuilt.
    if (!model_ || model_->appRole() != AppRole::admin) {
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    applyWindowLevel();
    rebuild();
}

void UsersWindow::hideEvent(QHideEvent* event) {
    // Hiding saves at once instead of waiting out the interval, so closing right after a drag
    // still keeps the last position.
    frameTimer_->stop();
    if (!restoring_) saveFrame();
    QWidget::hideEvent(event);
}

void UsersWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Geometry set while the window is hidden, as during construction, is not the person's doing
    // and is not stored.
    if (isVisible() && !restoring_) frameTimer_->start();
}

void UsersWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible() && !restoring_) frameTimer_->start();
}

void UsersWindow::mousePressEvent(QMouseEvent* event) {
    // Dragging the background moves the window, as the desktop's own title bar would.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void UsersWindow::saveFrame() {
    if (!defaults_) return;
    // geometry leaves out the title bar and borders, as setGeometry does on the way back, so the
    // window does not creep by their size at each start.
    const QRect frame = geometry();
    std::ostringstream value;
    // Written as four numbers in the order restoreFrame reads them, for example "100 80 320 400".
    value << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height();
    try {
        defaults_->setString(Presentation::frameKey, value.str());
    } catch (const std::exception&) {
    }
}

void UsersWindow::restoreFrame() {
    if (!defaults_) return;
    std::optional<std::string> stored;
    try {
        stored = defaults_->string(Presentation::frameKey);
    } catch (const std::exception&) {
    }
    if (!stored) return;
    std::istringstream value(*stored);
    int x = 0, y = 0, width = 0, height = 0;
    // The stored text is taken whole or not at all. With the 280 by 220 minimum, "100 80 200 400"
    // is refused for its width, as is text with fewer than four numbers or a side above 4000; the
    // constructor's size then stands.
    if (!(value >> x >> y >> width >> height) || width < minimumWidth() || height < minimumHeight() || width > 4000 || height > 4000)
        return;
    // Putting the stored frame back must not count as a move by the person and start another save.
    restoring_ = true;
    setGeometry(x, y, width, height);
    restoring_ = false;
}

}  // namespace vantle
