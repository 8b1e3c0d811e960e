#pragma once

#include <QLabel>

namespace VRN {

// A label that keeps its full text and shows it shortened with an ellipsis
// to its width, recomputed when it is resized.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &fullText() const { return _text; }
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return _elideMode; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _text;
    Qt::TextElideMode _elideMode = Qt::ElideNone;
};

}
