// The session panel as the program shows it: a dock 21 % of a 1280 pixel screen wide
// (268 px) whose calls, rooms and consultation legs show every control whole.
#include "callwidget.h"
#include "confcontainer.h"
#include "eventmanager.h"
#include "fakecallend.h"
#include "intermediatewidget.h"
#include "phonewidget.h"

#include <QApplication>
#include <QFontInfo>
#include <QHelpEvent>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

namespace {

QVariantMap state(const QUuid &call, int value)
{
    return {{"call_uuid", call.toString(QUuid::WithoutBraces)}, {"state", value}};
}

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A session with its offered call answered, in a dock shown at the program's size.
struct Session {
    explicit Session(int height, const QString &callerName = QStringLiteral("Ada"))
        : softphone(&bus)
        , offered(QUuid::createUuid())
        , id(QUuid::createUuid())
        , panel(id, offer(offered, callerName), &bus, &model, nullptr)
    {
        panel.resize(panel.minimumWidth(), height);
        panel.show();
        softphone.send(offered, "call_state", state(offered, 2));
    }

    static QJsonDocument offer(const QUuid &call, const QString &callerName)
    {
        return QJsonDocument(QJsonObject{{"item_uuid", call.toString()},
                                         {"item_type", "CALL"},
                                         {"item_sub_type", "INCOMING_CALL"},
                                         {"cust_id", "0042"},
                                         {"cust_name", callerName},
                                         {"private_contact", false},
                                         {"qos_enabled", true},
                                         {"transfer_call_info", false},
                                         {"account_id", "acc-1"}});
    }
    callwidget *first() const { return panel.findChildren<callwidget *>().first(); }
    // The first call's Conference to `number`: a room and its consultation leg.
    void conferenceWith(const QString &number) const
    {
        callwidget *call = first();
        call->findChild<QPushButton *>("conference")->click();
        call->findChild<QLineEdit *>("confNumber")->setText(number);
        call->findChild<QPushButton *>("confButton")->click();
        flushDeletes();
    }
    // The part of the dock that shows its calls.
    QWidget *shown() const
    {
        auto *area = qobject_cast<QScrollArea *>(panel.widget());
        return area ? area->viewport() : static_cast<QWidget *>(const_cast<phonewidget *>(&panel));
    }
    QRect shownRect(const QWidget *widget) const { return QRect(widget->mapTo(shown(), QPoint(0, 0)), widget->size()); }
    // The labels and buttons of `part` that the dock cuts: wholly inside its width, and
    // (when `whole`) inside its height too.
    QStringList cut(const QWidget *part, bool whole = true) const
    {
        QStringList names;
        for (QWidget *control : part->findChildren<QWidget *>()) {
            const bool shownControl = qobject_cast<QLabel *>(control) || qobject_cast<QPushButton *>(control);
            if (!shownControl || !control->isVisibleTo(&panel))
                continue;
            const QRect where = shownRect(control);
            const bool inside =
                whole ? shown()->rect().contains(where) : where.left() >= 0 && where.right() < shown()->width();
            if (!inside)
                names << control->objectName();
        }
        return names;
    }

    EventManager bus;
    FakeCallEnd softphone;
    QStandardItemModel model;
    QUuid offered;
    QUuid id;
    phonewidget panel;
};

} // namespace

class TestCallPanelLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void callRowsFitTheDock_data();
    void callRowsFitTheDock();
    void markupNameToolTipIsPlain();
    void consultationLegPaintsItsBackground();
    void roomKeepsToItsContent();
    void wordedButtonsFitTheirWord();
    void oneFontFamilyAcrossThePanel();
    void dockScrollsWhenCallsOutgrowIt();
};

void TestCallPanelLayout::initTestCase()
{
    // The sizes below are the program's on the agents' usual screen.
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().width(), 1280);
}

void TestCallPanelLayout::callRowsFitTheDock_data()
{
    QTest::addColumn<QString>("stateText");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QString>("callerName");
    QTest::newRow("established") << QString() << false << QStringLiteral("Ada");
    QTest::newRow("ended with a remark") << QStringLiteral("Service Unavailable (temporarily)") << false
                                         << QStringLiteral("Ada");
    QTest::newRow("29 character name") << QString() << false << QStringLiteral("Maximiliane Wolkenstein-Rodd");
    QTest::newRow("56 character name, ended")
        << QStringLiteral("Call Ended") << false << QStringLiteral("Maximiliane Wolkenstein-Roddewig von Hohenberg-Ostrowski");
    // An ended call shows its close button too: the state wraps beside it.
    QTest::newRow("ended call, remark") << QStringLiteral("Service Unavailable (temporarily)") << true
                                        << QStringLiteral("agent2");
    QTest::newRow("ended call, two-line name") << QStringLiteral("Service Unavailable (temporarily)") << true
                                               << QStringLiteral("Tijmijn Pijpelink-Wijers");
}

// Every control of the call is inside the dock, and the state label is tall enough for
// its wrapped text.
void TestCallPanelLayout::callRowsFitTheDock()
{
    QFETCH(QString, stateText);
    QFETCH(bool, ended);
    QFETCH(QString, callerName);
    Session session(600, callerName);
    QVERIFY(QTest::qWaitForWindowExposed(&session.panel));
    callwidget *call = session.first();
    auto *label = call->findChild<QLabel *>("callState");
    QCOMPARE(label->text(), QStringLiteral("Call Established"));
    call->findChild<QPushButton *>("dtmf")->click();
    if (ended) {
        QVariantMap end = state(session.offered, 3);
        end.insert("sip_code", 503);
        end.insert("remarks", stateText);
        session.softphone.send(session.offered, "call_state", end);
    } else if (!stateText.isEmpty()) {
        label->setText(stateText);
    }
    QTRY_COMPARE(session.cut(call), QStringList());
    // Laid out at last: every pending layout request has run.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    QVERIFY2(label->height() >= label->heightForWidth(label->width()),
             qPrintable(QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
    QVERIFY(label->geometry().top() >= 0);
    // The caller's lines keep their full height (descenders included) and fit the dock's width.
    auto *caller = call->findChild<QLabel *>("callerNumber");
    QCOMPARE(caller->text(), callerName + QStringLiteral("\n0042"));
    const QRect room = caller->contentsRect();
    QVERIFY2(room.height() >= 2 * caller->fontMetrics().lineSpacing(), qPrintable(QString::number(room.height())));
    const QStringList lines = caller->property("shownLines").toStringList();
    QCOMPARE(lines.size(), 2);
    for (const QString &line : lines)
        QVERIFY2(caller->fontMetrics().horizontalAdvance(line) <= room.width(), qPrintable(line));
    QCOMPARE(lines.first() == callerName, caller->fontMetrics().horizontalAdvance(callerName) <= room.width());
}

// A caller's name too long for the dock is cut; its tool tip shows the name as
// the caller wrote it, markup included, never drawn as markup.
void TestCallPanelLayout::markupNameToolTipIsPlain()
{
    const QString name =
        QStringLiteral("<b>BOLD</b> <font color=red size=7>BANK</font>  call back on <i>0800 000 000</i> now");
    Session session(600, name);
    QVERIFY(QTest::qWaitForWindowExposed(&session.panel));
    auto *caller = session.first()->findChild<QLabel *>("callerNumber");
    QTRY_VERIFY(caller->property("shownLines").toStringList().first() != name);
    QHelpEvent help(QEvent::ToolTip, caller->rect().center(), caller->mapToGlobal(caller->rect().center()));
    QApplication::sendEvent(caller, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QLabel *tip = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->inherits("QTipLabel") && window->isVisible())
            tip = qobject_cast<QLabel *>(window);
    }
    QVERIFY(tip);
    // What the tip draws: its text as the label reads it, rich or plain.
    QTextDocument drawn;
    if (tip->textFormat() == Qt::PlainText
        || (tip->textFormat() == Qt::AutoText && !Qt::mightBeRichText(tip->text())))
        drawn.setPlainText(tip->text());
    else
        drawn.setHtml(tip->text());
    QString shown = drawn.toPlainText();
    shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
    QCOMPARE(shown, name + QStringLiteral("\n0042"));
    QToolTip::hideText();
}

// Call, consultation leg and room, their dial pads included, speak in one font family.
void TestCallPanelLayout::oneFontFamilyAcrossThePanel()
{
    Session session(1000);
    QVERIFY(QTest::qWaitForWindowExposed(&session.panel));
    session.conferenceWith(QStringLiteral("500"));
    QVERIFY(session.panel.findChild<confcontainer *>());
    QVERIFY(session.panel.findChild<intermediatewidget *>());
    QMap<QString, QStringList> families;
    for (QWidget *control : session.panel.findChildren<QWidget *>()) {
        if (qobject_cast<QLabel *>(control) || qobject_cast<QPushButton *>(control)
            || qobject_cast<QLineEdit *>(control))
            families[QFontInfo(control->font()).family()] << control->objectName();
    }
    QVERIFY2(families.size() == 1, qPrintable(QStringList(families.keys()).join(QStringLiteral(", "))));
}

// The leg paints its own grey behind its labels and buttons, which keep their margins.
void TestCallPanelLayout::consultationLegPaintsItsBackground()
{
    Session session(600);
    QVERIFY(QTest::qWaitForWindowExposed(&session.panel));
    callwidget *call = session.first();
    call->findChild<QPushButton *>("transfer")->click();
    call->findChild<QLineEdit *>("numberField")->setText("300");
    call->findChild<QPushButton *>("attendedTransfer")->click();
    auto *leg = session.panel.findChild<intermediatewidget *>();
    QVERIFY(leg);
    session.softphone.send(leg->id(), "call_state", state(leg->id(), 2));
    auto *transfer = leg->findChild<QPushButton *>("transferButton");
    QTRY_VERIFY(transfer->isVisible());
    QTRY_COMPARE(session.cut(leg), QStringList());
    const QImage shown = session.panel.grab().toImage();
    const QPoint corner = leg->mapTo(&session.panel, QPoint(3, 3));
    QCOMPARE(shown.pixelColor(corner), QColor(243, 243, 243));
    const QPoint besideNumber = leg->mapTo(&session.panel, QPoint(3, leg->findChild<QLabel *>("number")->y() + 3));
    QCOMPARE(shown.pixelColor(besideNumber), QColor(243, 243, 243));
    QVERIFY(transfer->x() >= 8);
    auto *cancel = leg->findChild<QPushButton *>("CancelButton");
    QVERIFY(cancel->geometry().right() <= leg->width() - 8);
    // The worded buttons keep room either side of their word.
    for (const char *name : {"addButton", "CancelButton"}) {
        auto *button = leg->findChild<QPushButton *>(name);
        const int room = button->width() - button->fontMetrics().horizontalAdvance(button->text());
        QVERIFY2(room >= 12, name);
    }
}

// A room is as tall as what it shows: a consultation leg follows right under it.
void TestCallPanelLayout::roomKeepsToItsContent()
{
    Session session(1000);
    QVERIFY(QTest::qWaitForWindowExposed(&session.panel));
    session.conferenceWith(QStringLiteral("500"));
    auto *room = session.panel.findChild<confcontainer *>();
    QVERIFY(room);
    auto *leg = session.panel.findChild<intermediatewidget *>();
    QVERIFY(leg);
    QTRY_VERIFY(leg->isVisible());
    QCoreApplication::processEvents();
    QVERIFY2(room->height() <= room->sizeHint().height(),
             qPrintable(QStringLiteral("%1 > %2").arg(room->height()).arg(room->sizeHint().height())));
    const int gap =
        leg->mapTo(&session.panel, QPoint(0, 0)).y() - room->mapTo(&session.panel, QPoint(0, room->height())).y();
    QVERIFY2(gap <= 12, qPrintable(QString::number(gap)));
}

// The room's and the consultation leg's worded buttons keep 8 px of their
// colour either side of the word, and the leg's two words read alike.
void TestCallPanelLayout::wordedButtonsFitTheirWord()
{
    Session session(1000);
    QVERIFY(QTest::qWaitForWindowExposed(&session.panel));
    session.conferenceWith(QStringLiteral("500"));
    auto *room = session.panel.findChild<confcontainer *>();
    auto *leg = session.panel.findChild<intermediatewidget *>();
    QVERIFY(room && leg);
    room->findChild<QPushButton *>("conference")->click();
    const QList<QPushButton *> buttons{room->findChild<QPushButton *>("cancel"),
                                       leg->findChild<QPushButton *>("addButton"),
                                       leg->findChild<QPushButton *>("CancelButton")};
    for (QPushButton *button : buttons) {
        QVERIFY(button);
        const int room = button->width() - button->fontMetrics().horizontalAdvance(button->text());
        QVERIFY2(room >= 16, qPrintable(QStringLiteral("%1: %2 px").arg(button->objectName()).arg(room)));
    }
    QCOMPARE(buttons.at(1)->font(), buttons.at(2)->font());
}

// Four calls and a consultation leg are taller than the dock: it scrolls to each.
void TestCallPanelLayout::dockScrollsWhenCallsOutgrowIt()
{
    Session session(409);
    QVERIFY(QTest::qWaitForWindowExposed(&session.panel));
    for (int i = 0; i < 3; ++i)
        session.softphone.send(session.id, "make_session_call", {{"dest_num", QString("10%1").arg(i)}});
    callwidget *call = session.first();
    call->findChild<QPushButton *>("transfer")->click();
    call->findChild<QLineEdit *>("numberField")->setText("300");
    call->findChild<QPushButton *>("attendedTransfer")->click();
    auto *leg = session.panel.findChild<intermediatewidget *>();
    QVERIFY(leg);
    auto *area = qobject_cast<QScrollArea *>(session.panel.widget());
    QVERIFY(area);
    QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);
    QList<QWidget *> parts;
    for (callwidget *widget : session.panel.findChildren<callwidget *>())
        parts << widget;
    parts << leg;
    for (QWidget *part : qAsConst(parts)) {
        area->ensureWidgetVisible(part, 0, 0);
        QCoreApplication::processEvents();
        QVERIFY(session.shown()->rect().intersects(session.shownRect(part)));
        QCOMPARE(session.cut(part, false), QStringList());
    }
}

QTEST_MAIN(TestCallPanelLayout)
#include "tst_callpanellayout.moc"
