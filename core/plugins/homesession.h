#ifndef HOMESESSION_H
#define HOMESESSION_H

#include <QUuid>

// The main window's home session; also the item id of the agent-state screen pops.
namespace HomeSession {
constexpr QUuid Id(0xc06c3718, 0x2d8c, 0x4088, 0xaf, 0x3b, 0xc3, 0xc9, 0x6b, 0x37, 0x3c, 0x62);
}

#endif // HOMESESSION_H
