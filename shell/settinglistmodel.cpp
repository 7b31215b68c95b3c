#include "settinglistmodel.h"

#include "homeplugininterface.h"
#include "pluginconnect.h"
#include "plugins/pluginfactory.h"
#include "pluginsignatures.h"
#include "shellsignatures.h"

namespace {

const QString WriterTag = QStringLiteral("SettingListModel_Class");
QPointer<SettingListModel> s_instance;

} // namespace

SettingListModel *SettingListModel::instance(QObject *parent)
{
    if (!s_instance)
        s_instance = new SettingListModel(parent);
    return s_instance;
}

SettingListModel::SettingListModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_pluginFactory(PluginFactory::instance())
{
    if (m_pluginFactory)
        connect(m_pluginFactory, &PluginFactory::homePluginLoaded, this, &SettingListModel::onHomePluginLoaded);
}

void SettingListModel::addPage(const QString &title, const QUrl &source)
{
    for (const Page &page : qAsConst(m_pages)) {
        if (page.title == title)
            return;
    }
    beginInsertRows(QModelIndex(), m_pages.size(), m_pages.size());
    m_pages.append({title, source});
    endInsertRows();
}

int SettingListModel::rowCount(const QModelIndex &) const
{
    return m_pages.size();
}

QVariant SettingListModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= m_pages.size())
        return {};
    const Page &page = m_pages.at(index.row());
    if (role == Title)
        return page.title;
    if (role == Source)
        return page.source;
    return {};
}

QHash<int, QByteArray> SettingListModel::roleNames() const
{
    return {{Title, QByteArrayLiteral("title")}, {Source, QByteArrayLiteral("source")}};
}

QVariantMap SettingListModel::get(int row) const
{
    if (row < 0 || row >= m_pages.size())
        return {{QStringLiteral("title"), QString()}, {QStringLiteral("source"), QUrl()}};
    const Page &page = m_pages.at(row);
    return {{QStringLiteral("title"), page.title}, {QStringLiteral("source"), page.source}};
}

void SettingListModel::sendItem(QUrl url, QVariant object)
{
    QObject *item = object.value<QObject *>();
    if (!item)
        return;
    QString title;
    for (const Page &page : qAsConst(m_pages)) {
        if (page.source == url)
            title = page.title;
    }
    emit settingPageLoaded(url, title, item);
}

void SettingListModel::onHomePluginLoaded(HomePluginInterface *pointer)
{
    PluginConnect::connect(this, ShellSignature::SettingListModel::SettingPageLoaded, pointer,
                           PluginSignature::Home::SettingPageLoaded, WriterTag);
}
