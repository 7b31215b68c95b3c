/*
 * One process-wide set of held chat ids; release signals only ids actually held.
 */
#include "chatanswers.h"

ChatAnswers *ChatAnswers::instance()
{
    static ChatAnswers answers;
    return &answers;
}

void ChatAnswers::hold(const QString &chatId)
{
    held.insert(chatId);
}

void ChatAnswers::release(const QString &chatId)
{
    if (held.remove(chatId))
        emit released(chatId);
}
