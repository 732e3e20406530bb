#pragma once
// A download row's image: a drag source for the downloaded file or, with
// Alt (the Option key) held, for the photo's attribution text. It acts only
// for a completed download whose file is still there. A row without a
// thumbnail shows a placeholder picture.
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>

class QMimeData;
class PLDownloadCollectionViewItem;

class PLDraggableImageView : public QLabel {
    Q_OBJECT
public:
    explicit PLDraggableImageView(QWidget* parent = nullptr);

    PLDownloadCollectionViewItem* item() const { return item_; }
    void setItem(PLDownloadCollectionViewItem* item) { item_ = item; }

    QImage image() const { return image_; }
    void setImage(const QImage& image);

    // A click into an inactive window acts at once.
    bool acceptsFirstMouse() const { return true; }

    // What a drag started now with these modifiers would carry, and its
    // image; null when the row's download cannot be dragged.
    QMimeData* dragDataForModifiers(Qt::KeyboardModifiers modifiers, QPixmap* dragImage) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QPointer<PLDownloadCollectionViewItem> item_;
    QImage image_;
    void updatePixmap();
    QPixmap placeholder() const;
};
