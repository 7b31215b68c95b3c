// The plugin file is the plugin class's library as a whole; its factory
// functions come from that library.
