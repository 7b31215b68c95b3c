#include "ui_about.h"

#include "quickpage.h"

namespace {

const QString WriterTag = QStringLiteral("UI_About_Class");

} // namespace

UI_About::UI_About(QWidget *parent)
    : QQuickWidget(parent)
{
    QuickPage::dress(this, QStringLiteral("About"), QStringLiteral(":/icon/icons8-info-48.png"));
    setFixedSize(350, 350);
    connect(this, &QQuickWidget::statusChanged, this, [this](QQuickWidget::Status status) {
        if (status == QQuickWidget::Error)
            QuickPage::logErrors(this, WriterTag);
    });
    setSource(QUrl(QStringLiteral("qrc:/pages/About.qml")));
}
