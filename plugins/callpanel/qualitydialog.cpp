/*
 * Shows one call's media statistics as read-only text in a dialog with a copy button. The caller
 * passes a map of statistics to showQuality, which formats each field through the helpers below
 * into a fixed multi-line text. copyToClipboard then puts exactly that shown text on the system
 * clipboard. formatBytes is static, so other code can use the same byte formatting.
 */
#include "qualitydialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QStringList>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// A missing key gives an empty string, so its place in the text stays blank.
QString asText(const QVariantMap &info, const char *key)
{
    return info.value(QLatin1String(key)).toString();
}

// Truncates through toInt: a missing or non-numeric value shows as 0.
QString asInteger(const QVariantMap &info, const char *key)
{
    return QString::number(info.value(QLatin1String(key)).toInt());
}

// The stored integer divided by 1000, with up to six significant digits: 23500 gives "23.5", and a
// missing key gives "0".
QString asMilliseconds(const QVariantMap &info, const char *key)
{
    return QString::number(info.value(QLatin1String(key)).toInt() / 1000.0, 'g', 6);
}

QString asBytes(const QVariantMap &info, const char *key)
{
    return qualityDialog::formatBytes(info.value(QLatin1String(key)).toFloat());
}

} // namespace

qualityDialog::qualityDialog(QWidget *parent)
    : QDialog(parent)
    , m_text(new QTextBrowser(this))
    , m_copyButton(new QPushButton(tr("Copy to Clipboard"), this))
    , m_clipboard(QGuiApplication::clipboard())
{
    setObjectName(QStringLiteral("qualityDialog"));
    setWindowTitle(tr("Dialog"));
    resize(243, 235);
    m_text->setObjectName(QStringLiteral("qualityText"));
    m_copyButton->setObjectName(QStringLiteral("copyButton"));
    auto *row = new QHBoxLayout;
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_copyButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addLayout(row);
    connect(m_copyButton, &QPushButton::clicked, this, &qualityDialog::copyToClipboard);
}

// Rebuilds the whole text on every call, replacing what was shown before.
void qualityDialog::showQuality(QVariantMap info)
{
    const QString text = QStringLiteral(" Packets: \n↓ ") + asText(info, "rxPkt") + QStringLiteral(" packets ↑ ")
                         + asText(info, "txPkt") + QStringLiteral(" packets \n PayLoad: \n ↓ ")
                         + asBytes(info, "rxPayload") + QStringLiteral(" ↑ ") + asBytes(info, "txPayload")
                         + QStringLiteral(" \n Bandwidth: \n ↓ ") + asText(info, "rxbps") + QStringLiteral(" ↑ ")
                         + asText(info, "txbps") + QStringLiteral(" \n Loss rate: \n ↓ ")
                         + asInteger(info, "rxLossRate") + QStringLiteral(" percent ↑ ")
                         + asInteger(info, "txLossRate") + QStringLiteral(" percent \n Jitter:  \n ↓ ")
                         + asMilliseconds(info, "rxJitterMean") + QStringLiteral("ms ↑ ")
                         + asMilliseconds(info, "txJitterMean") + QStringLiteral("ms \n Round trip delay: ")
                         + asMilliseconds(info, "rttMean") + QStringLiteral("ms \n Codec : ")
                         + asText(info, "codecInUse") + QLatin1Char('\n');
    m_text->setPlainText(text);
}

// Divides by 1024 until the value drops below 1024 or the units run out: 1536 gives "1.50 KB", 500
// gives "500.00 bytes", and anything from 1024 TB up stays in TB.
QString qualityDialog::formatBytes(float bytes)
{
    static const QStringList units = {QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                                      QStringLiteral("TB")};
    QString unit = QStringLiteral("bytes");
    for (const QString &next : units) {
        if (bytes < 1024)
            break;
        unit = next;
        bytes /= 1024;
    }
    return QString::number(bytes, 'f', 2) + QLatin1Char(' ') + unit;
}

void qualityDialog::copyToClipboard()
{
    // Copies the text as shown, not the map, so a copy matches the dialog.
    if (m_clipboard)
        m_clipboard->setText(m_text->toPlainText(), QClipboard::Clipboard);
}
