#ifndef SCOPEFOLLOWER_H
#define SCOPEFOLLOWER_H

#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

// Keeps a browser's dialog with its browser: hidden while the browser is
// hidden (a session switched away), shown again with it. A dialog of a
// browser not shown yet waits for it; a browser's dialogs come back in the
// order they were opened, the last on top. While an offer popup is up a
// dialog is shown without taking the keyboard from it.
class ScopeFollower : public QObject
{
    Q_OBJECT
public:
    // Owned by `dialog`; `scope` is the browser window it belongs to.
    ScopeFollower(QDialog *dialog, QWidget *scope);
    ~ScopeFollower() override;

    // Shows the dialog now, or when its browser is shown.
    void show();
    QWidget *scope() const { return m_scope; }
    // An offer popup of the program is on screen.
    static bool offerShown();

signals:
    // The browser of a dialog still waiting for its answer was hidden.
    void scopeHidden();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showDialog();
    // Its browser is shown again: the first opened of the browser's dialogs shows them all.
    void scopeShown();
    // Opened and not answered: its browser shows it.
    void setWanted(bool wanted);

    QDialog *m_dialog;
    QPointer<QWidget> m_scope;
    bool m_wanted = false;
};

#endif // SCOPEFOLLOWER_H
