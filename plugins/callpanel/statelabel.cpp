/*
 * Keeps a word-wrapping label at exactly two text lines of height. When its text needs more, it
 * paints the first line and an elided second line itself, and puts the full text in the tool tip.
 * The size hints and heightForWidth all return boundedHeight, so layouts never give it more or
 * less room.
 */
#include "statelabel.h"

#include <QPainter>
#include <QTextLayout>

namespace callpanel {

namespace {

constexpr int MaxLines = 2;

} // namespace

StateLabel::StateLabel(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(true);
}

int StateLabel::boundedHeight() const
{
    const QMargins margins = contentsMargins();
    // Two line spacings plus the contents margins and the label's own margin on both sides: a
    // 16-pixel line spacing with no margins gives 32.
    return MaxLines * fontMetrics().lineSpacing() + margins.top() + margins.bottom() + 2 * margin();
}

// Always two lines high: a state that wraps ("Call Established" beside the
// clock) or a notice moves nothing below it.
int StateLabel::heightForWidth(int) const
{
    return boundedHeight();
}

QSize StateLabel::minimumSizeHint() const
{
    return QSize(QLabel::minimumSizeHint().width(), boundedHeight());
}

QSize StateLabel::sizeHint() const
{
    return QSize(QLabel::sizeHint().width(), boundedHeight());
}

// Lays the text out as the label would; beyond two lines the second ends elided.
void StateLabel::paintEvent(QPaintEvent *event)
{
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    QTextLayout layout(text(), font());
    layout.beginLayout();
    QStringList lines;
    int lastStart = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(area.width());
        // Records where the second line starts, so the elided line can hold all the text from
        // there on.
        if (lines.size() == MaxLines - 1)
            lastStart = line.textStart();
        lines.append(text().mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    const bool elided = lines.size() > MaxLines;
    const QString tip = elided ? text() : QString();
    // Compared first so a repaint only touches the tool tip when it changes; an empty tip clears
    // it once the text fits again.
    if (toolTip() != tip)
        setToolTip(tip);
    if (!elided) {
        QLabel::paintEvent(event);
        return;
    }
    lines = lines.mid(0, MaxLines - 1);
    lines.append(fontMetrics().elidedText(text().mid(lastStart).simplified(), Qt::ElideRight, area.width()));
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    int y = area.top();
    for (const QString &line : qAsConst(lines)) {
        painter.drawText(QRect(area.left(), y, area.width(), fontMetrics().lineSpacing()),
                         int(alignment()) | Qt::TextSingleLine, line.trimmed());
        y += fontMetrics().lineSpacing();
    }
}

} // namespace callpanel
