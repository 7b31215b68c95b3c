#ifndef BROWSERWORDS_H
#define BROWSERWORDS_H

// Words of the screen-pop browser that no other deliverable uses.
namespace browser {

constexpr char NewTabPage[] = "qrc:/index.html";
// Lists the pages the tab limit closed in a session, one query item each.
constexpr char ClosedPagesPage[] = "qrc:/closed.html";
constexpr char ClosedPagesItem[] = "page";
// An empty page gives its renderer no site: the first real page stays in that renderer.
constexpr char SparePage[] = "about:blank";
constexpr char QrcScheme[] = "qrc";
// What the engine's own error page (a failed load) gives as its location's protocol.
constexpr char EngineErrorScheme[] = "chrome-error:";
constexpr char BookmarksBarLocation[] = "Bookmarks Bar";
constexpr char BrowserTitle[] = "Vexto RPA Browser";
constexpr char IncognitoSuffix[] = " (Incognito)";

// Bookmarks table and its columns, in column order.
constexpr char BookmarksTable[] = "Bookmarks";
constexpr int IdColumn = 0;
constexpr int NameColumn = 1;
constexpr int LocationColumn = 2;
constexpr int UrlColumn = 3;
constexpr int IsFromProvColumn = 4;

// Resource paths of the icons.
constexpr char BackIcon[] = ":/3rdparty/left-arrow.png";
constexpr char ForwardIcon[] = ":/3rdparty/right-arrow.png";
constexpr char ReloadIcon[] = ":/3rdparty/refresh.png";
constexpr char DownloadIcon[] = ":/3rdparty/download.png";
constexpr char StopIcon[] = ":process-stop.png";
constexpr char ErrorIcon[] = ":dialog-error.png";
constexpr char PageIcon[] = ":text-html.png";
constexpr char LoadingIcon[] = ":view-refresh.png";

// On each browser window: when the agent last clicked or typed in it (ms since
// the epoch), stamped by the download manager, which watches every input event.
constexpr char LastGestureProperty[] = "vexto_last_gesture_ms";

// The page automation engine, compiled in.
constexpr char RpaEngineResource[] = ":/RPA.txt";
// What the engine's console lines start with.
constexpr char RpaConsolePrefix[] = "QvRPA-Script | ";

} // namespace browser

#endif // BROWSERWORDS_H
