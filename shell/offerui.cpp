#include "offerui.h"

#include "plaintooltip.h"
#include "protocol/offerwords.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int DefaultTimeoutSeconds = 30;
constexpr int SlotHeight = 170;
constexpr int PopupWidth = 300;
constexpr int PopupHeight = 150;
constexpr int RightOffset = 310;
constexpr int SmallestPointSize = 8;

const char StyleSheet[] =
    "#OfferUI { background: #0077e6; border-top-left-radius: 10px; border-top-right-radius: 10px;"
    " border-bottom-left-radius: 10px; border-bottom-right-radius: 10px; border: 1px solid #184958; }"
    "#ringToneOff { border-radius: 10px; border: 1px solid #ffffff; padding: 1px 2px; }"
    "#expandButton { border-radius: 10px; padding: 1px 2px; }"
    "#msgLabel { color: white; }"
    "#QueueLabel { color: white; }"
    "#acceptButton { background: #00C853; border-radius: 10px; border: 0px; padding: 1px 2px; color: white; }"
    "#rejectButton { background: #fa4b5f; border-radius: 10px; border: 0px; padding: 1px 2px; color: white; }";

QFont offerFont()
{
    QFont font(QStringLiteral("Times New Roman"), 12);
    font.setBold(true);
    return font;
}

QPushButton *iconButton(const QString &name, const QString &icon, const QString &toolTip, const QString &shortcut,
                        QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(toolTip);
    button->setShortcut(QKeySequence(shortcut));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton *answerButton(const QString &name, const QString &text, const QString &toolTip, const QString &shortcut,
                          QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setToolTip(toolTip);
    button->setShortcut(QKeySequence(shortcut));
    button->setMinimumSize(100, 30);
    button->setFont(offerFont());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

OfferUI::OfferUI(QString text, QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    buildForm(text);
    m_queueLabel->hide();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    // The order fixes what a click does first: the result is emitted while the popup still exists.
    connect(m_ringToneOff, &QPushButton::clicked, this, &OfferUI::ringToneOff);
    connect(m_timer, &QTimer::timeout, this, &OfferUI::offerTimeOut);
    connect(m_timer, &QTimer::timeout, this, &QWidget::close);
    connect(m_timer, &QTimer::timeout, this, &QObject::deleteLater);
    for (QPushButton *button : {m_acceptButton, m_rejectButton, m_expandButton})
        connect(button, &QPushButton::clicked, m_timer, &QTimer::stop);
    connect(m_acceptButton, &QPushButton::clicked, this, &OfferUI::offerAccepted);
    connect(m_rejectButton, &QPushButton::clicked, this, &OfferUI::offerRejected);
    connect(m_expandButton, &QPushButton::clicked, this, &OfferUI::expandSession);
    for (QPushButton *button : {m_acceptButton, m_rejectButton, m_expandButton}) {
        connect(button, &QPushButton::clicked, this, &QWidget::close);
        connect(button, &QPushButton::clicked, this, &QObject::deleteLater);
    }
}

void OfferUI::buildForm(const QString &text)
{
    setObjectName(QLatin1String(OfferPopup::ObjectName));
    resize(377, 165);
    setWindowTitle(QStringLiteral("Form"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromLatin1(StyleSheet));

    auto *verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    auto *topRow = new QHBoxLayout;
    topRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    m_ringToneOff = iconButton(QStringLiteral("ringToneOff"), QStringLiteral(":/icon/volume_off.png"),
                               QStringLiteral("RingTone Off  [ALT+M]"), QStringLiteral("Alt+M"), this);
    m_expandButton = iconButton(QStringLiteral("expandButton"), QStringLiteral(":/icon/expand.png"),
                                QStringLiteral("Expand Session [ALT+E]"), QStringLiteral("Alt+E"), this);
    m_expandButton->setFocusPolicy(Qt::StrongFocus);
    topRow->addWidget(m_ringToneOff);
    topRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    topRow->addWidget(m_expandButton);
    verticalLayout->addLayout(topRow);

    // Customer names and numbers come from outside: plain text only.
    m_msgLabel = new QLabel(this);
    m_msgLabel->setObjectName(QStringLiteral("msgLabel"));
    m_msgLabel->setTextFormat(Qt::PlainText);
    m_msgLabel->setFont(offerFont());
    m_msgLabel->setAlignment(Qt::AlignCenter);
    m_msgLabel->setWordWrap(true);
    m_msgLabel->setIndent(0);
    m_message = text;
    m_msgLabel->setText(text);
    // It takes the room the rows leave: a word wider than the popup (an e-mail address)
    // must not widen the layout past it, and the queue line keeps only the height it needs.
    m_msgLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    verticalLayout->addWidget(m_msgLabel, 1);

    m_queueLabel = new QLabel(this);
    m_queueLabel->setObjectName(QStringLiteral("QueueLabel"));
    m_queueLabel->setTextFormat(Qt::PlainText);
    QFont bold = m_queueLabel->font();
    bold.setBold(true);
    m_queueLabel->setFont(bold);
    m_queueLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    verticalLayout->addWidget(m_queueLabel);

    auto *bottomRow = new QHBoxLayout;
    bottomRow->setObjectName(QStringLiteral("horizontalLayout"));
    m_acceptButton = answerButton(QStringLiteral("acceptButton"), QStringLiteral("Accept"),
                                  QStringLiteral("Accept Offer  [ALT+A]"), QStringLiteral("Alt+A"), this);
    m_rejectButton = answerButton(QStringLiteral("rejectButton"), QStringLiteral("Reject"),
                                  QStringLiteral("Reject Offer [ALT+R]"), QStringLiteral("Alt+R"), this);
    m_rejectButton->setIconSize(QSize(16, 16));
    bottomRow->addWidget(m_acceptButton);
    bottomRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bottomRow->addWidget(m_rejectButton);
    verticalLayout->addLayout(bottomRow);
}

void OfferUI::setMessage(const QString &text)
{
    m_message = text;
    m_msgLabel->setText(text);
    m_msgLabel->setToolTip(QString());
}

void OfferUI::setQueue(const QString &queue)
{
    m_queueLabel->setText(queue);
    m_queueLabel->setVisible(!queue.isEmpty());
    fitMessage();
}

void OfferUI::placeAt(int slot)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    setGeometry(screen.width() - RightOffset, screen.height() - slot * SlotHeight, PopupWidth, PopupHeight);
    fitMessage();
}

// The popup keeps its size: a long name and address ("name ( e-mail )") would be cut
// at its edges in the offer's 12 point font, so the font shrinks until the text fits;
// past the smallest size the name gives way, so that the address stays whole, and
// the tool tip shows the line whole.
void OfferUI::fitMessage()
{
    // The label takes what the rows above and below leave, whatever its font; the
    // style sheet's paddings count only once polished.
    ensurePolished();
    for (QWidget *child : findChildren<QWidget *>())
        child->ensurePolished();
    // The queue's one line needs no more than its font's height; the rest is the offer's.
    m_queueLabel->setMaximumHeight(m_queueLabel->fontMetrics().height());
    layout()->activate();
    const QRect room = m_msgLabel->contentsRect();
    // The size goes through the label's own style sheet, which the popup's would
    // otherwise override, and is measured in the font the label then has.
    m_msgLabel->setText(m_message);
    m_msgLabel->setToolTip(QString());
    for (int size = offerFont().pointSize(); size >= SmallestPointSize; --size) {
        m_msgLabel->setStyleSheet(QStringLiteral("font-size: %1pt;").arg(size));
        m_msgLabel->ensurePolished();
        if (fits(m_message, room))
            return;
    }
    m_msgLabel->setText(shortened(room));
    m_msgLabel->setToolTip(plainToolTip(m_message));
}

bool OfferUI::fits(const QString &text, const QRect &room) const
{
    const QRect needed = m_msgLabel->fontMetrics().boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, text);
    return needed.width() <= room.width() && needed.height() <= room.height();
}

// Lines may break inside the address after its dots, at sign and dashes
// (zero-width spaces), and the name before the last " ( " is cut short until
// the line fits, down to an ellipsis; one that still does not fit loses its middle.
QString OfferUI::shortened(const QRect &room) const
{
    const QFontMetrics metrics = m_msgLabel->fontMetrics();
    const int open = m_message.lastIndexOf(QLatin1String(" ( "));
    const QString name = open > 0 ? m_message.left(open) : QString();
    QString rest = open > 0 ? m_message.mid(open) : m_message;
    for (int at = rest.size() - 1; at >= 0; --at) {
        if (QStringLiteral(".@-_").contains(rest.at(at)))
            rest.insert(at + 1, QChar(0x200B));
    }
    if (name.isEmpty() && fits(rest, room))
        return rest;
    for (int width = metrics.horizontalAdvance(name); width > 0; width -= metrics.averageCharWidth()) {
        const QString text = metrics.elidedText(name, Qt::ElideRight, width) + rest;
        if (fits(text, room))
            return text;
    }
    // The name goes whole before the address loses anything.
    const QString cutName = QString(QChar(0x2026)) + rest;
    if (!name.isEmpty() && fits(cutName, room))
        return cutName;
    QString text = m_message;
    for (int width = metrics.horizontalAdvance(m_message); width > 0 && !fits(text, room);
         width -= metrics.averageCharWidth())
        text = metrics.elidedText(m_message, Qt::ElideMiddle, width);
    return text;
}

void OfferUI::prepare()
{
    fitMessage();
    create();
}

void OfferUI::showOffer()
{
    // The agent answers by its keys: while the program has the keyboard the ringing offer
    // takes it, whether or not a window manager hands a new window the focus. Another
    // program's keyboard stays with it.
    const bool programHasKeyboard = QGuiApplication::focusWindow() != nullptr;
    show();
    if (programHasKeyboard)
        activateWindow();
    if (m_timeout <= 0)
        m_timeout = DefaultTimeoutSeconds;
    m_timer->start(m_timeout * 1000);
}

// Without a window manager the keyboard of a popup that goes would go nowhere: it goes to
// another ringing offer, else back to the program's window. Handed on while the popup is
// still shown: once it is gone, the display takes no focus change timed before that.
void OfferUI::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (!isActiveWindow())
        return;
    if (QWidget *next = nextKeyboardHolder())
        next->activateWindow();
}

QWidget *OfferUI::nextKeyboardHolder() const
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window != this && window->isVisible() && window->objectName() == objectName())
            return window;
    }
    QWidget *program = parentWidget() ? parentWidget()->window() : nullptr;
    return program && program->isVisible() ? program : nullptr;
}

void OfferUI::cancelOffer(QUuid itemId)
{
    if (itemId != m_itemId)
        return;
    m_timer->stop();
    close();
    deleteLater();
}
