#include "historyrecord.h"

#include "callpanelwords.h"

namespace callpanel {

namespace {

QString word(const char *text)
{
    return QLatin1String(text);
}

QString textOf(const QJsonObject &callInfo, const char *key)
{
    return callInfo.value(word(key)).toVariant().toString();
}

} // namespace

QVariantMap historyRecord(QJsonObject &callInfo, const QUuid &callId, const QString &duration)
{
    const char *history = textOf(callInfo, Words::ItemSubType) == word(Words::Incoming) ? Words::HistoryIn
                          : textOf(callInfo, Words::CallStateKey) == word(Words::Established) ? Words::HistoryOut
                                                                                               : Words::HistoryMissed;
    callInfo.insert(word(Words::ItemSubType), word(history));
    return {
        {word(Words::CustName), textOf(callInfo, Words::CustName)},
        {word(Words::CustId), textOf(callInfo, Words::CustId)},
        {word(Words::ItemUuid), callId},
        {word(Words::ItemType), textOf(callInfo, Words::ItemType)},
        {word(Words::StartTime), textOf(callInfo, Words::StartTime)},
        {word(Words::Duration), duration},
        {word(Words::OriginName), textOf(callInfo, Words::AccountId)},
        {word(Words::ItemSubType), word(history)},
        {word(Words::Comment), textOf(callInfo, Words::Comment)},
    };
}

bool isOrdinaryEnd(uint sipCode)
{
    return sipCode == Words::SipDeclined || sipCode == Words::SipOk;
}

} // namespace callpanel
