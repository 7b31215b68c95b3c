#ifndef SINGLEINSTANCE_H
#define SINGLEINSTANCE_H

class Logger;
class WebSocketServer;

// One program per user, and one agent's program at a time on one computer:
// the plain web socket port is the lock. An instance that finds it taken by
// the same user's program asks the agent whether to bring that one forward;
// one that finds it taken by another user's program says so. Either ends.
class SingleInstance
{
public:
    enum class Outcome { Claimed, RunningForThisUser, RunningForAnotherUser };

    // Starts the plain web socket server on its port. With allowMulti any free
    // port will do.
    static Outcome claim(WebSocketServer *server, bool allowMulti, Logger *logger);
};

#endif // SINGLEINSTANCE_H
