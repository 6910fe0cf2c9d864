#pragma once

// A label that shortens its text to the width it is given instead of widening the window: one
// line shortened at the end or in the middle, or up to `maxLines` wrapped lines whose last one
// ends in an ellipsis. The full text stays in the tool tip (literally, never as markup) and in
// fullText(). Its text is plain text, whatever it holds.

#include <QLabel>

namespace vantle {

class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(Qt::TextElideMode mode, int maxLines = 1, QWidget* parent = nullptr);
    // Hides QLabel::setText: call it through an ElidedLabel pointer.
    void setText(const QString& text);
    QString fullText() const { return full_; }
    // The lines shown at `width`, joined by line breaks.
    QString shownText(int width) const;

    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    Qt::TextElideMode mode_;
    int maxLines_;
    QString full_;
};

}  // namespace vantle
