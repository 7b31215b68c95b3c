#ifndef WEBENGINESTARTER_H
#define WEBENGINESTARTER_H

// The web engine's defaults, applied when the first thing that uses the engine
// arrives rather than at start-up: the default profile starts the engine's
// helper processes, which a program without a web page never needs.
class WebEngineStarter
{
public:
    // Whether the web engine's library is in the process (a plugin linked it).
    static bool engineLoaded();
    // Applies the defaults once; later calls do nothing. False when the
    // defaults' module cannot be loaded (logged).
    static bool applyDefaults();
    static bool defaultsApplied();
};

#endif // WEBENGINESTARTER_H
