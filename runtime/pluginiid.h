#ifndef PLUGINIID_H
#define PLUGINIID_H

// One reverse-domain prefix for the three plugin contracts; the program keeps a
// plugin only when its metadata names the contract of the folder it lies in.
#define VEXTO_PLUGIN_IID_PREFIX "com.corvalent.vexto"
#define VEXTO_HOME_PLUGIN_IID VEXTO_PLUGIN_IID_PREFIX ".HomePluginInterface/0.1"
#define VEXTO_SESSION_PLUGIN_IID VEXTO_PLUGIN_IID_PREFIX ".SessionPluginInterface/0.1"
#define VEXTO_EVENT_PLUGIN_IID VEXTO_PLUGIN_IID_PREFIX ".EventPluginInterface/0.1"

#endif // PLUGINIID_H
