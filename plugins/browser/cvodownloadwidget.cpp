#include "cvodownloadwidget.h"

#include "browserwords.h"
#include "ui_cvodownloadwidget.h"

#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QUrl>
#include <QWebEngineDownloadItem>

#include <cmath>

namespace {

// A plain cross in the row's text colour: the theme's clear icon is a faint glyph a
// few pixels wide on a grey row.
QIcon removeIcon(const QColor &colour, const QSize &size)
{
    QPixmap pixmap(size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap));
    const QRectF box = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(3, 3, -3, -3);
    painter.drawLine(box.topLeft(), box.bottomRight());
    painter.drawLine(box.topRight(), box.bottomLeft());
    return QIcon(pixmap);
}

// Relative luminance (sRGB), as contrast ratios are reckoned.
qreal luminance(const QColor &colour)
{
    const auto channel = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

qreal contrast(const QColor &a, const QColor &b)
{
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QColor mixed(const QColor &a, const QColor &b, qreal shareOfA)
{
    return QColor::fromRgbF(a.redF() * shareOfA + b.redF() * (1 - shareOfA),
                            a.greenF() * shareOfA + b.greenF() * (1 - shareOfA),
                            a.blueF() * shareOfA + b.blueF() * (1 - shareOfA));
}

// Every state's line stays readable on its bar: a finished bar is disabled, and the style
// would draw its text in the disabled grey, and a full bar's in white on the disabled grey
// of its fill. A finished bar is filled with a pale shade of the highlight, and the text
// over the fill takes whichever text colour stands out more from it.
void keepTextReadable(QWidget *bar)
{
    QPalette palette = bar->palette();
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText})
        palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
    palette.setColor(QPalette::Disabled, QPalette::Highlight,
                     mixed(palette.color(QPalette::Active, QPalette::Highlight),
                           palette.color(QPalette::Active, QPalette::Base), 0.25));
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor fill = palette.color(group, QPalette::Highlight);
        const QColor text = palette.color(QPalette::Active, QPalette::Text);
        const QColor light = palette.color(QPalette::Active, QPalette::HighlightedText);
        palette.setColor(group, QPalette::HighlightedText, contrast(text, fill) > contrast(light, fill) ? text : light);
    }
    bar->setPalette(palette);
}

} // namespace

CVoDownloadWidget::CVoDownloadWidget(QWebEngineDownloadItem *download, const QString &fileName, QWidget *parent)
    : QFrame(parent)
    , ui(new Ui::CVoDownloadWidget)
    , download(download)
    , timeAdded(QTime::currentTime())
    , finishedBeforeListed(download->isFinished())
{
    ui->setupUi(this);
    ui->m_dstName->setText(fileName);
    ui->m_srcUrl->setToolTip(download->url().toDisplayString());
    // The label takes the width the row gives it; a long address does not widen the row.
    ui->m_srcUrl->setSizePolicy(QSizePolicy::Ignored, ui->m_srcUrl->sizePolicy().verticalPolicy());
    ui->m_srcUrl->installEventFilter(this);
    elideSource();
    keepTextReadable(ui->m_progressBar);
    ui->m_cancelButton->setIconSize(QSize(20, 20));
    connect(ui->m_cancelButton, &QPushButton::clicked, this, &CVoDownloadWidget::onButtonClicked);
    connect(download, &QWebEngineDownloadItem::downloadProgress, this, &CVoDownloadWidget::updateWidget);
    connect(download, &QWebEngineDownloadItem::stateChanged, this, &CVoDownloadWidget::updateWidget);
    updateWidget();
}

CVoDownloadWidget::~CVoDownloadWidget()
{
    delete ui;
}

QString CVoDownloadWidget::withUnit(qreal bytes)
{
    if (bytes < (1 << 10))
        return tr("%L1 B").arg(bytes);
    if (bytes < (1 << 20))
        return tr("%L1 KiB").arg(bytes / (1 << 10), 0, 'f', 2);
    if (bytes < (1 << 30))
        return tr("%L1 MiB").arg(bytes / (1 << 20), 0, 'f', 2);
    return tr("%L1 GiB").arg(bytes / (1 << 30), 0, 'f', 2);
}

bool CVoDownloadWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->m_srcUrl && event->type() == QEvent::Resize)
        elideSource();
    return QFrame::eventFilter(watched, event);
}

void CVoDownloadWidget::elideSource()
{
    const QString url = ui->m_srcUrl->toolTip();
    // Within the label's margins, which a style sheet may set.
    ui->m_srcUrl->setText(
        ui->m_srcUrl->fontMetrics().elidedText(url, Qt::ElideMiddle, ui->m_srcUrl->contentsRect().width()));
}

void CVoDownloadWidget::onButtonClicked()
{
    if (download->state() == QWebEngineDownloadItem::DownloadInProgress)
        download->cancel();
    else
        emit removeClicked(this);
}

void CVoDownloadWidget::updateWidget()
{
    bytesSeen = qMax(bytesSeen, download->receivedBytes());
    const qreal received = bytesSeen;
    const qreal total = download->totalBytes();
    // No speed before the first millisecond.
    const int elapsed = timeAdded.msecsTo(QTime::currentTime());
    const qreal speed = elapsed > 0 ? received / elapsed * 1000 : 0;
    // A row listed once its download was over saw no transfer to take a rate from.
    const QString arrived = finishedBeforeListed
        ? tr("%1 downloaded").arg(withUnit(received))
        : tr("%1 downloaded - %2/s").arg(withUnit(received), withUnit(speed));

    switch (download->state()) {
    case QWebEngineDownloadItem::DownloadRequested:
        break;
    case QWebEngineDownloadItem::DownloadInProgress:
        // The engine reports 0, not a negative size, for an answer of no stated length.
        if (total > 0) {
            ui->m_progressBar->setValue(qRound(received * 100 / total));
            ui->m_progressBar->setDisabled(false);
            ui->m_progressBar->setFormat(tr("%p% - %1 of %2 downloaded - %3/s")
                                             .arg(withUnit(received), withUnit(total), withUnit(speed)));
        } else {
            ui->m_progressBar->setValue(0);
            ui->m_progressBar->setDisabled(false);
            ui->m_progressBar->setFormat(tr("unknown size - %1 downloaded - %2/s").arg(withUnit(received), withUnit(speed)));
        }
        break;
    case QWebEngineDownloadItem::DownloadCompleted:
        ui->m_progressBar->setValue(100);
        ui->m_progressBar->setDisabled(true);
        ui->m_progressBar->setFormat(tr("completed - %1").arg(arrived));
        break;
    case QWebEngineDownloadItem::DownloadCancelled:
        ui->m_progressBar->setValue(0);
        ui->m_progressBar->setDisabled(true);
        ui->m_progressBar->setFormat(tr("cancelled - %1").arg(arrived));
        break;
    case QWebEngineDownloadItem::DownloadInterrupted:
        ui->m_progressBar->setValue(0);
        ui->m_progressBar->setDisabled(true);
        ui->m_progressBar->setFormat(tr("interrupted: %1").arg(download->interruptReasonString()));
        break;
    }

    static const QIcon cancelIcon(QLatin1String(browser::StopIcon));
    if (download->state() == QWebEngineDownloadItem::DownloadInProgress) {
        ui->m_cancelButton->setIcon(cancelIcon);
        ui->m_cancelButton->setToolTip(tr("Stop downloading"));
    } else {
        ui->m_cancelButton->setIcon(removeIcon(palette().color(QPalette::ButtonText), ui->m_cancelButton->iconSize()));
        ui->m_cancelButton->setToolTip(tr("Remove from list"));
    }
}
