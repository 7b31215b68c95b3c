#ifndef POPUP_H
#define POPUP_H

#include <QGridLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QWidget>

class QTimer;

// The toast: one line of text near the bottom-right corner of the primary
// screen that fades in, stays three seconds and fades out, without taking focus.
// In a burst only the first `ImmediatePerRefresh` messages of each
// `RefreshMs` show at once; the latest of the rest shows when the period ends.
class PopUp : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(float popupOpacity READ getPopupOpacity WRITE setPopupOpacity)

public:
    static constexpr int RefreshMs = 200;
    static constexpr int ImmediatePerRefresh = 10;

    explicit PopUp(QWidget *parent = nullptr);

    float getPopupOpacity() const { return m_opacity; }
    void setPopupOpacity(float opacity);

public slots:
    void setPopupText(const QString &text);
    void show();
    void popMessage(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void hideAnimation();
    // Ends a fade: only the fade-out (opacity 0) hides the toast.
    void hide();

private:
    void showMessage(const QString &text);
    void onRefresh();
    void fadeIn();
    void placeOnScreen();

    QLabel m_label;
    QGridLayout m_layout;
    QPropertyAnimation m_animation;
    float m_opacity = 0;
    QTimer *m_timer = nullptr;
    QTimer *m_refresh = nullptr;
    int m_shownThisPeriod = 0;
    // The latest message of a burst, shown when the period ends (null: none).
    QString m_pending;
};

#endif // POPUP_H
