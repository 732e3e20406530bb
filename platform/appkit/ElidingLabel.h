#pragma once
// A one-line label that never cuts its text mid-letter: text wider than the
// label shows elided with "…" (at the end, or in the middle for paths and
// file names), and then the full text is the label's tooltip. text() is
// always the full text (accessibility reads it too); displayedText() is
// what shows. Its minimum width is a few letters, so that a long text never
// widens the window it is in.
#include <QLabel>
#include <QString>

namespace platform {

class ElidingLabel : public QLabel {
    Q_OBJECT
    // Shadows QLabel's property, so that bindings and setProperty("text")
    // keep the tooltip in step.
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(Qt::TextElideMode elideMode READ elideMode WRITE setElideMode)
public:
    explicit ElidingLabel(QWidget* parent = nullptr);
    explicit ElidingLabel(const QString& text, QWidget* parent = nullptr);

    QString text() const { return QLabel::text(); }
    void setText(const QString& text);

    Qt::TextElideMode elideMode() const { return elideMode_; }
    void setElideMode(Qt::TextElideMode mode);

    // The text as painted now.
    QString displayedText() const;
    bool isElided() const { return displayedText() != text(); }

    QSize minimumSizeHint() const override;

    // Makes the class known to interface resources as "ElidingLabel"
    // (idempotent).
    static void registerWithNibLoader();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateToolTip();

    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    // The tooltip this label set itself; one set from outside is left alone.
    QString ownToolTip_;
};

} // namespace platform
