#ifndef DIALOGROW_H
#define DIALOGROW_H

#include <QElapsedTimer>
#include <QObject>

class QUrl;

// The dialogs pages of one browser window asked for in a row: every page of
// the window counts, so a page cannot multiply them by opening more pages.
// Dialogs closer together than `GapMs` are in a row; past `MaxInARow` the
// rest of the row is answered without asking.
class DialogRow : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxInARow = 3;
    static constexpr int GapMs = 10000;

    explicit DialogRow(QObject *parent = nullptr);

    // False when the window's pages have asked too often in a row; `page` names the
    // asking page in the log line.
    bool mayAsk(const QUrl &page);
    // A dialog has closed (or, for one that waits for nobody, opened); the row goes on from now.
    void asked();

private:
    int m_inARow = 0;
    QElapsedTimer m_sinceLast;
};

#endif // DIALOGROW_H
