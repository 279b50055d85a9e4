#pragma once

#include <QLabel>

// A plain-text label whose text wraps at word boundaries and, where a word is wider than the
// label, inside the word, so that nothing runs past its edges; lines below its height are cut.
class WrappingLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;
};
