#ifndef SESSIONSETTINGS_H
#define SESSIONSETTINGS_H

#include "protocol/settingsschema.h"

// The general settings that steer sessions and offers, as the main window last
// read them from the store.
struct SessionSettings {
    bool enAdvSetting = false;
    bool autoCloseSession = false;
    bool showOfferDial = false;
    bool switchSession = false;
    bool autoAnswer = false;
    int autoCloseTime = SettingsSchema::DefaultAutoCloseSeconds;
};

#endif // SESSIONSETTINGS_H
