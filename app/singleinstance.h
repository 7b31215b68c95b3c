#ifndef SINGLEINSTANCE_H
#define SINGLEINSTANCE_H

class Logger;
class WebSocketServer;

// One program per desktop: the plain web socket port is the lock. An instance
// that finds it taken asks the agent whether to bring the running one forward,
// and then ends.
class SingleInstance
{
public:
    // Starts the plain web socket server; false when another instance holds its
    // port and this one is to quit. With allowMulti any free port will do.
    static bool claim(WebSocketServer *server, bool allowMulti, Logger *logger);
};

#endif // SINGLEINSTANCE_H
