#pragma once

// A one-line label that shortens its text to the width it is given (at the end or in the
// middle) instead of growing the window; the full text stays in the tool tip and for tests.

#include <QLabel>

namespace vantle {

class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    Qt::TextElideMode mode_;
    QString full_;
};

}  // namespace vantle
