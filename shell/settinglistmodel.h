#ifndef SETTINGLISTMODEL_H
#define SETTINGLISTMODEL_H

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

class HomePluginInterface;
class PluginFactory;

// The pages of the settings window, in the order they were offered: the host's
// own pages and those of the home plugins. Every page that loads is announced
// to every loaded home plugin, which picks out its own by title or URL.
class SettingListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum SettingRole { Title = Qt::UserRole, Source };
    Q_ENUM(SettingRole)

    // The process-wide list, made on first use with the given parent.
    static SettingListModel *instance(QObject *parent = nullptr);

    // A title already listed is not listed twice.
    void addPage(const QString &title, const QUrl &source);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QVariantMap get(int row) const;
    // Called by the settings frame with the root item of every page that loaded.
    Q_INVOKABLE void sendItem(QUrl url, QVariant object);

signals:
    void settingPageLoaded(QUrl pageUrl, QString pageName, QObject *object);

private slots:
    void onHomePluginLoaded(HomePluginInterface *pointer);

private:
    explicit SettingListModel(QObject *parent);

    struct Page {
        QString title;
        QUrl source;
    };

    QPointer<PluginFactory> m_pluginFactory;
    QList<Page> m_pages;
};

#endif // SETTINGLISTMODEL_H
