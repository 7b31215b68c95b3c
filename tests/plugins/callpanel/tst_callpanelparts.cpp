// The quality dialog's text and copy button, and the number completer.
#include "numbercompleter.h"
#include "qualitydialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBrowser>

class TestCallPanelParts : public QObject
{
    Q_OBJECT

private slots:
    void formatBytes_data();
    void formatBytes();
    void qualityText();
    void qualityTextWithMissingValues();
    void copyToClipboard();
    void completerMatchesAnywhereAndGivesTheNumber_data();
    void completerMatchesAnywhereAndGivesTheNumber();
};

void TestCallPanelParts::formatBytes_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero") << 0.0 << "0.00 bytes";
    QTest::newRow("bytes") << 500.0 << "500.00 bytes";
    QTest::newRow("just below a KB") << 1023.0 << "1023.00 bytes";
    QTest::newRow("KB") << 1536.0 << "1.50 KB";
    QTest::newRow("MB") << 1048576.0 << "1.00 MB";
    QTest::newRow("GB") << 3.0 * 1024 * 1024 * 1024 << "3.00 GB";
    QTest::newRow("beyond TB stays TB") << 2048.0 * 1024 * 1024 * 1024 * 1024 << "2048.00 TB";
}

void TestCallPanelParts::formatBytes()
{
    QFETCH(double, bytes);
    QFETCH(QString, shown);
    // The value is cast to float before the call; every value in the table is a small whole number
    // or a power of two times one, so each one survives the cast exactly (2048 × 1024⁴ is 2⁵¹).
    QCOMPARE(qualityDialog::formatBytes(float(bytes)), shown);
}

void TestCallPanelParts::qualityText()
{
    qualityDialog dialog(nullptr);
    auto *text = dialog.findChild<QTextBrowser *>("qualityText");
    // The expected text shows how the values are turned: loss rate 2.7 is rounded to "3 percent",
    // jitter 15250 becomes "15.25ms" and round trip 2500 becomes "2.5ms".
    dialog.showQuality({{"rxPkt", 120}, {"txPkt", 118}, {"rxPayload", 1536}, {"txPayload", 500},
                        {"rxbps", "64 Kbps"}, {"txbps", "63 Kbps"}, {"rxLossRate", 2.7}, {"txLossRate", 0.0},
                        {"rxJitterMean", 15250}, {"txJitterMean", 0}, {"rttMean", 2500}, {"codecInUse", "PCMU"}});
    QCOMPARE(text->toPlainText(),
             QString::fromUtf8(" Packets: \n↓ 120 packets ↑ 118 packets \n PayLoad: \n ↓ 1.50 KB ↑ 500.00 bytes \n "
                               "Bandwidth: \n ↓ 64 Kbps ↑ 63 Kbps \n Loss rate: \n ↓ 3 percent ↑ 0 percent \n Jitter:  "
                               "\n ↓ 15.25ms ↑ 0ms \n Round trip delay: 2.5ms \n Codec : PCMU\n"));
    // The next reply replaces the text.
    dialog.showQuality({{"codecInUse", "GSM"}});
    // A second reply must replace the text rather than append to it: the old codec is gone and the
    // "Packets:" heading appears only once.
    QVERIFY(!text->toPlainText().contains("PCMU"));
    QCOMPARE(text->toPlainText().count("Packets:"), 1);
}

void TestCallPanelParts::qualityTextWithMissingValues()
{
    qualityDialog dialog(nullptr);
    // With no keys at all, packet counts and bandwidth come out empty, while payload, loss, jitter
    // and delay fall back to zero.
    dialog.showQuality({});
    QCOMPARE(dialog.findChild<QTextBrowser *>("qualityText")->toPlainText(),
             QString::fromUtf8(" Packets: \n↓  packets ↑  packets \n PayLoad: \n ↓ 0.00 bytes ↑ 0.00 bytes \n "
                               "Bandwidth: \n ↓  ↑  \n Loss rate: \n ↓ 0 percent ↑ 0 percent \n Jitter:  \n ↓ 0ms ↑ "
                               "0ms \n Round trip delay: 0ms \n Codec : \n"));
}

void TestCallPanelParts::copyToClipboard()
{
    qualityDialog dialog(nullptr);
    dialog.showQuality({{"rxPkt", 7}, {"codecInUse", "G722"}});
    // Putting other text on the clipboard first means a copy button that does nothing fails the
    // comparison below.
    QApplication::clipboard()->setText("old");
    dialog.findChild<QPushButton *>("copyButton")->click();
    QCOMPARE(QApplication::clipboard()->text(), dialog.findChild<QTextBrowser *>("qualityText")->toPlainText());
    QVERIFY(QApplication::clipboard()->text().contains("\n Codec : G722\n"));
}

void TestCallPanelParts::completerMatchesAnywhereAndGivesTheNumber_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("numbers");
    // "LOVE" matches the middle of "Lovelace" in another case, so matching is neither prefix-only
    // nor case-sensitive.
    QTest::newRow("part of a name, other case") << "LOVE" << QStringList{"+44 20 7946 0000"};
    QTest::newRow("part of a number") << "0049" << QStringList{"0049301234"};
    // Both Busy rows match, and Carol's row has no number stored, so her completion is the empty
    // string.
    QTest::newRow("presence state") << "busy" << QStringList{"0049301234", ""};
    QTest::newRow("nothing") << "zzz" << QStringList{};
}

void TestCallPanelParts::completerMatchesAnywhereAndGivesTheNumber()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, numbers);
    QStandardItemModel model;
    const auto addRow = [&model](const QString &text, const QVariant &number) {
        auto *item = new QStandardItem(text);
        // The number is kept in Qt::UserRole + 1, apart from the shown text; Carol's row leaves
        // that role unset.
        if (number.isValid())
            item->setData(number, Qt::UserRole + 1);
        model.appendRow(item);
    };
    addRow("Ada Lovelace (+44 20 7946 0000) Available", "+44 20 7946 0000");
    addRow("Bob (0049301234) Busy", "0049301234");
    addRow("Carol (77) Busy", QVariant());

    QLineEdit first;
    QLineEdit second;
    NumberCompleter completer(&model, &first);
    // One completer is shared by two line edits, so the results must not depend on which widget it
    // is attached to.
    first.setCompleter(&completer);
    second.setCompleter(&completer);
    completer.setCompletionPrefix(typed);
    QStringList offered;
    // setCurrentRow returns false once the row is past the last match, which ends the loop;
    // pathFromIndex is expected to give the stored number rather than the row's text.
    for (int row = 0; completer.setCurrentRow(row); ++row)
        offered << completer.pathFromIndex(completer.currentIndex());
    QCOMPARE(offered, numbers);
}

QTEST_MAIN(TestCallPanelParts)
#include "tst_callpanelparts.moc"
