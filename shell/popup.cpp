#include "popup.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace {

constexpr int FadeInMs = 150;
constexpr int FadeOutMs = 1000;
constexpr int DisplayMs = 3000;
constexpr int RightMargin = 56;
constexpr int BottomMargin = 66;

} // namespace

PopUp::PopUp(QWidget *parent)
    : QWidget(parent)
    , m_animation(this, QByteArrayLiteral("popupOpacity"))
    , m_timer(new QTimer(this))
    , m_refresh(new QTimer(this))
{
    m_refresh->setSingleShot(true);
    m_refresh->setInterval(RefreshMs);
    connect(m_refresh, &QTimer::timeout, this, &PopUp::onRefresh);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);

    m_label.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // Notifications carry outside text: never interpret it as markup.
    m_label.setTextFormat(Qt::PlainText);
    m_label.setStyleSheet(QStringLiteral(
        "QLabel { color : white; margin-top: 6px;margin-bottom: 6px;margin-left: 10px;margin-right: 10px; }"));
    m_layout.addWidget(&m_label, 0, 0);
    setLayout(&m_layout);

    connect(&m_animation, &QAbstractAnimation::finished, this, &PopUp::hide);
    connect(m_timer, &QTimer::timeout, this, &PopUp::hideAnimation);
}

void PopUp::setPopupOpacity(float opacity)
{
    m_opacity = opacity;
    setWindowOpacity(opacity);
}

void PopUp::setPopupText(const QString &text)
{
    m_label.setText(text);
    adjustSize();
}

void PopUp::popMessage(const QString &text)
{
    if (!m_refresh->isActive()) {
        m_shownThisPeriod = 0;
        m_refresh->start();
    }
    if (m_shownThisPeriod >= ImmediatePerRefresh) {
        m_pending = text;
        return;
    }
    ++m_shownThisPeriod;
    showMessage(text);
}

void PopUp::onRefresh()
{
    m_shownThisPeriod = 0;
    if (m_pending.isNull())
        return;
    const QString text = m_pending;
    m_pending = QString();
    m_shownThisPeriod = 1;
    m_refresh->start();
    showMessage(text);
}

void PopUp::showMessage(const QString &text)
{
    // A burst of the same message keeps its size: the layout is asked only for new text.
    if (text != m_label.text() || !isVisible()) {
        m_label.setText(text);
        resize(sizeHint());
    }
    // A message while the toast is up (or coming up) takes its place and keeps it up:
    // no second fade-in from transparent, which flickers and costs every message of a burst.
    if (isVisible() && m_animation.endValue().toFloat() == 1.0f) {
        placeOnScreen();
        m_timer->start(DisplayMs);
        return;
    }
    fadeIn();
}

void PopUp::placeOnScreen()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint place(screen.x() + screen.width() - width() - RightMargin,
                       screen.y() + screen.height() - height() - BottomMargin);
    // A move to where the toast already is still goes to the window system.
    if (place != pos())
        move(place);
}

void PopUp::show()
{
    fadeIn();
}

void PopUp::fadeIn()
{
    setWindowOpacity(0.0);
    m_animation.setDuration(FadeInMs);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    placeOnScreen();
    QWidget::show();
    m_animation.start();
    m_timer->start(DisplayMs);
}

void PopUp::hideAnimation()
{
    m_timer->stop();
    m_animation.setDuration(FadeOutMs);
    m_animation.setStartValue(1.0);
    m_animation.setEndValue(0.0);
    m_animation.start();
}

void PopUp::hide()
{
    if (getPopupOpacity() == 0.0f)
        QWidget::hide();
}

void PopUp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect rounded(rect().x() + 5, rect().y() + 5, rect().width() - 10, rect().height() - 10);
    painter.setBrush(QBrush(QColor(0, 0, 0, 180)));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(rounded, 10, 10);
}
