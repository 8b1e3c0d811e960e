/*
 * Shortens the text again on each resize, starting from the stored full text, so a label that
 * grows wider gets back what was cut.
 */
#include "elidedlabel.h"

#include <QResizeEvent>

namespace VRN {

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
    , _text(text)
{
}

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    QLabel::setText(text);
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    _elideMode = mode;
    update();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // Goes to the base setter, because this class's own would replace _text with the shortened
    // string.
    QLabel::setText(fontMetrics().elidedText(_text, _elideMode, event->size().width()));
}

}
