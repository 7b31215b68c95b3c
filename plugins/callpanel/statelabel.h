#ifndef STATELABEL_H
#define STATELABEL_H

#include <QLabel>

namespace callpanel {

// A wrapping label of two lines' height, whatever it shows: a row laid out
// beside fixed buttons otherwise keeps the height of fewer lines and cuts the
// text, or grows with a long text and moves the call's buttons mid-call. A
// longer text (a transfer's failure) is elided, whole in the tool tip.
class StateLabel : public QLabel
{
    Q_OBJECT
public:
    explicit StateLabel(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int boundedHeight() const;
};

} // namespace callpanel

#endif // STATELABEL_H
