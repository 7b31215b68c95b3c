import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Controls.Material 2.12
import QtQuick.Dialogs 1.2
import QtQuick.Layouts 1.12
import Corvalent.ChatConnectionManager 1.0
import Corvalent.QvNjsFileManager 1.0
import "qrc:/js/Chat.js" as Chatjs

// One chat: its own session link, the conversation, the compose row and the
// canned answers.
Rectangle {
    id: root
    width: 450
    height: 600
    color: "white"
    Material.accent: Material.LightBlue

    property bool serverReady: false
    property ChatConnectionManager connMan: ChatConnectionManager {}
    property QvNjsFileManager fileManager: QvNjsFileManager {}
    property var offerInfo
    property string offerDirection: ""
    property int connectionState: Chatjs.ConnectionState.Disconnected
    property string offerStatus: ""
    property string agent_id: ""
    property int minimumLen: 15
    property bool fileAllowedToUpload: false
    // Cleared by the chat widget while its session is not the one shown: the
    // shortcuts of a hidden chat would make the shown one's ambiguous.
    property bool shortcutsLive: true
    property bool answerWaitShown: false

    // The copied lines, formatted and joined by the chat widget.
    signal saveToClipboard(var lines)
    signal openLinkRequested(string link)

    ListModel { id: conv }

    // A healthy main link proves the acceptance within moments: the agent
    // hears of the wait only when it lasts.
    Timer {
        id: answerWait
        interval: 2000
        onTriggered: {
            if (root.answerWaitShown || !root.offerInfo || !root.connMan.answerPending(root.offerInfo.item_uuid))
                return;
            root.answerWaitShown = true;
            root.addNotice("Waiting for the chat server to take your answer");
        }
    }

    // Under the header: where a link that was not opened leads.
    ToolTip {
        id: linkNotice
        objectName: "linkNotice"
        x: 6
        y: 56
        width: root.width - 12
        timeout: 10000
        contentItem: Text {
            text: linkNotice.text
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: "white"
        }
    }
    ListModel { id: cannedModel }
    ListModel { id: filteredCannedModel }

    Connections {
        target: root.connMan
        function onConnetionStateChange(state) { Chatjs.connetionStateChanged(state) }
        function onMessage(eventName, eventClass, payload) { Chatjs.socketMessage(eventName, eventClass, payload) }
        function onAnswerSent(chatId) {
            if (root.offerInfo && chatId === root.offerInfo.item_uuid && root.offerDirection === "INCOMING_CHAT"
                    && root.connectionState === Chatjs.ConnectionState.SessionConnect
                    && (root.offerStatus === "item_accepted" || root.offerStatus === "session_expand"))
                root.sendJoinChat();
        }
    }
    Connections {
        target: root.fileManager
        function onUploadStatus(response) { root.uploadStatus(response) }
    }

    // ---- Called by the chat widget ----

    function info(offerdata) {
        cannedModel.clear();
        filteredCannedModel.clear();
        var canned = offerdata.canned_messages || [];
        for (var i = 0; i < canned.length; ++i) {
            var entry = { msg_name: String(canned[i].msg_name || ""), msg_text: String(canned[i].msg_text || ""),
                          msg_type: String(canned[i].msg_type || "") };
            cannedModel.append(entry);
            filteredCannedModel.append(entry);
        }
        var buffer = offerdata.message_buffer || [];
        for (var j = 0; j < buffer.length; ++j) {
            var message = buffer[j];
            if (String(message.MEMBER_ID) === "1")
                appendEntry(Chatjs.botMessageToText(message.MESSAGE), "a", "", false, message.TIMESTAMP);
            else
                appendEntry(Chatjs.escapeHtml(message.MESSAGE), String(message.MEMBER_ID), "", false, message.TIMESTAMP);
        }
        agent_id = String(offerdata.agent_id || "");
        offerInfo = offerdata;
        fileAllowedToUpload = offerdata.media_url !== "";
        offerDirection = String(offerdata.item_sub_type || "");
        connMan.createSessionConnection(String(offerdata.session_token || ""), String(offerdata.origin_url || ""), 5);
    }

    function offerDialogueStatus(statusData) {
        if (statusData.item_type !== "chat" || !offerInfo || statusData.item_uuid !== offerInfo.item_uuid)
            return;
        offerStatus = statusData.status;
        if (offerStatus === "item_rejected" || offerStatus === "item_timeout") {
            connMan.closeSession();
            serverReady = false;
            // The session stays: its pane says why nothing more comes.
            appendEntry(offerStatus === "item_timeout" ? "The chat offer timed out and was withdrawn."
                                                       : "The chat offer was rejected.",
                        "SERVER", "", false, Date.now());
        } else if (offerDirection === "INCOMING_CHAT" && connectionState === Chatjs.ConnectionState.SessionConnect
                   && (offerStatus === "item_accepted" || offerStatus === "session_expand")) {
            sendJoinChat();
        } else if (offerDirection === "OUTGOING_CHAT" && connectionState === Chatjs.ConnectionState.SessionConnect) {
            sendStartChat();
        }
    }

    // The transcript, oldest first. A text kept unformatted goes as it is, the
    // chat widget formats it off the window's thread (see entryRecord).
    function getTranscript() {
        var entries = [];
        for (var i = conv.count - 1; i >= 0; --i) {
            var entry = conv.get(i);
            var record = entryRecord(entry, "");
            record.timestamp = entry.timestamp;
            record.url = entry.url;
            record.recipient = recipientName(entry.recipient);
            record.type = "text";
            record.media = entry.is_there_media;
            entries.push(record);
        }
        return entries;
    }

    function closing() {
        if (!offerInfo)
            return;
        connMan.sendMessage("LEAVE_CHAT", "SESSION", { CHAT_ID: offerInfo.item_uuid });
        connMan.closeSession();
        serverReady = false;
    }

    // ---- The session ----

    function sendJoinChat() {
        // The server learns of the acceptance over the main link: until it is
        // known to have it the chat is not joined (the link's answerSent joins it).
        if (connMan.answerPending(offerInfo.item_uuid)) {
            answerWait.start();
            return;
        }
        connMan.sendMessage("JOIN_CHAT", "SESSION", { CHAT_ID: offerInfo.item_uuid,
                                                       REFERENCE_SESSION_ID: offerInfo.session_token });
        serverReady = true;
    }

    function sendStartChat() {
        connMan.sendMessage("START_CHAT", "SESSION", { FORM_ID: offerInfo.cust_id,
                                                        REFERENCE_SESSION_ID: offerInfo.session_token });
        serverReady = true;
    }

    function leave() {
        logMessage("Leave chat room request", 0, "Chat_JS");
        closing();
    }

    function sendText() {
        var text = compose.text;
        if (text === "" || !serverReady)
            return;
        var sent = connMan.sendMessage("MESSAGE", "SESSION", { CHAT_ID: offerInfo.item_uuid, CONTENT_TYPE: "Text",
                                                                MESSAGE: text, DELIVER_TO: offerInfo.cust_id });
        addAgentEntry(Chatjs.formatText(text), "", false, sent);
        compose.text = "";
    }

    function sendDocument(link) {
        return connMan.sendMessage("MESSAGE", "SESSION", { CHAT_ID: offerInfo.item_uuid, CONTENT_TYPE: "Document",
                                                           MESSAGE: { url: link }, DELIVER_TO: offerInfo.cust_id });
    }

    // File URLs chosen in the dialog (tests hand them in directly).
    function attachFiles(urls) {
        var tenant = offerInfo ? offerInfo.tenant_id : "";
        var bearer = offerInfo ? offerInfo.bearer_token : "";
        var media = offerInfo ? offerInfo.media_url : "";
        if (!tenant || !bearer || !media) {
            logMessage("Upload aborted: Required info is missing, the bearer token or media URL is missing. "
                       + "Please configure it in BrolixConsole", 0, "Chat_JS");
            return;
        }
        for (var i = 0; i < urls.length; ++i) {
            logMessage("QvFileManager, File Path : " + urls[i], 0, "Chat_JS");
            fileManager.uploadFile(String(urls[i]), tenant, bearer, media);
        }
    }

    function uploadStatus(response) {
        var answer = {};
        try { answer = JSON.parse(response); } catch (e) { answer = {}; }
        if (answer && answer.file_info !== undefined) {
            var sent = sendDocument(String(answer.file_public_path));
            var link = String(answer.file_private_path);
            addAgentEntry(Chatjs.knownLinkText("File is shared, Link : ", link), link, true, sent);
            return;
        }
        addAgentEntry(Chatjs.formatText(String((answer && answer.message) || "Failed to upload file")), "", false, true);
    }

    function chooseCanned(index) {
        var entry = filteredCannedModel.get(index);
        if (entry.msg_type === "Docs") {
            var sent = sendDocument(entry.msg_text);
            addAgentEntry(Chatjs.knownLinkText("File is shared, Link : ", entry.msg_text), entry.msg_text, true, sent);
        } else {
            compose.insert(compose.cursorPosition, entry.msg_text);
        }
        cannedToggle.checked = false;
        cannedSearch.text = "";
    }

    function filterCanned(search) {
        filteredCannedModel.clear();
        var wanted = search.toLowerCase();
        for (var i = 0; i < cannedModel.count; ++i) {
            var entry = cannedModel.get(i);
            if (entry.msg_name.toLowerCase().indexOf(wanted) !== -1)
                filteredCannedModel.append({ msg_name: entry.msg_name, msg_text: entry.msg_text, msg_type: entry.msg_type });
        }
    }

    function copyTranscript() {
        var lines = [];
        var locale = Qt.locale("en-US");
        for (var i = conv.count - 1; i >= 0; --i) {
            var entry = conv.get(i);
            var date = new Date(Number(entry.timestamp));
            var name = recipientName(entry.recipient);
            var head = "\n " + date.toLocaleDateString(locale) + " | " + date.toLocaleTimeString(locale) + " | "
                    + (name.length <= minimumLen ? name + repeat(minimumLen + 1 - name.length, " ") : name + " ");
            lines.push(entry.is_there_media ? { text: head + " | Media | " + entry.url }
                                            : entryRecord(entry, head + " | Text  | "));
        }
        saveToClipboard(lines);
    }

    // Only web links leave the panel, through the desktop's browser (the chat
    // widget opens them, unless they lead to this program's own local servers).
    function openLink(link) {
        if (/^https?:\/\//i.test(link))
            openLinkRequested(link);
        else
            logMessage("Link not opened : only http and https links are", 0, "Chat_JS");
    }

    // A link that is not opened: the agent sees where it leads instead.
    function showLinkAddress(link) {
        linkNotice.text = "Link not opened, it leads to this computer's own Vexto service : " + link;
        linkNotice.open();
    }

    // ---- Helpers ----

    function logMessage(message, logLevel, classId) {
        console.log(classId + " : " + message);
    }

    function repeat(numberOfTime, value) {
        var text = "";
        for (var i = 0; i < numberOfTime; ++i)
            text += value;
        return text;
    }

    function recipientName(recipient) {
        if (recipient === "a")
            return agent_id;
        if (recipient === "1")
            return "SERVER";
        return recipient;
    }

    // `plain`, when given, is the entry's text before formatting: the bubble
    // formats only what it shows, the transcript the whole when asked for.
    function appendEntry(text, recipient, url, media, timestamp, plain) {
        var agent = recipient === "a";
        var notice = recipient === "SERVER";
        var lazy = plain !== undefined;
        // Newest first; an entry goes before every one that is not newer, so
        // entries of the same millisecond keep the order they arrived in.
        var at = 0;
        while (at < conv.count && conv.get(at).timestamp > Number(timestamp))
            ++at;
        conv.insert(at, { timestamp: Number(timestamp), text: lazy ? "" : text, plain: lazy ? plain : "", lazy: lazy,
                          shown: lazy ? Chatjs.shownPlain(plain) : Chatjs.shownText(text), url: url,
                          recipient: recipient,
                          background_color: agent ? "#7c4dff" : (notice ? "#f7aa45" : "lightgrey"),
                          text_color: (agent || notice) ? "white" : "black", type: "text", is_there_media: media });
    }

    // An entry's text after `head`: a text kept unformatted goes as "plain" with
    // "lazy" set, for the chat widget to format.
    function entryRecord(entry, head) {
        return entry.lazy ? { text: head, plain: entry.plain, lazy: true } : { text: head + entry.text };
    }

    function addEntry(text, recipient, url, media) {
        appendEntry(text, String(recipient), url, media, Date.now());
    }

    function addPlainEntry(plain, recipient) {
        appendEntry("", String(recipient), "", false, Date.now(), plain);
    }

    function addAgentEntry(text, url, media, sent) {
        appendEntry(sent ? text : text + "<br><i>Message not sent</i>", "a", url, media, Date.now());
    }

    function addNotice(text) {
        appendEntry(Chatjs.formatText(text), "SERVER", "", false, Date.now());
    }

    // ---- Shortcuts ----

    // A hidden chat's shortcuts are taken away, not disabled: Qt counts a
    // disabled one too and then fires none of the same keys.
    function liveKeys(keys) { return shortcutsLive ? keys : "" }

    Shortcut { sequence: root.liveKeys("Ctrl+q"); onActivated: root.leave() }
    Shortcut { sequence: root.liveKeys("Ctrl+S"); onActivated: root.copyTranscript() }
    Shortcut { sequence: root.liveKeys("Ctrl+r"); enabled: false }
    Shortcut { sequence: root.liveKeys("Alt+c"); enabled: false }
    Shortcut { sequence: root.liveKeys("Alt+t"); enabled: false }
    Shortcut { sequence: root.liveKeys("Alt+g"); enabled: false }
    Shortcut { sequence: root.liveKeys("Alt+l"); enabled: false }
    Shortcut { sequence: root.liveKeys("Alt+1"); onActivated: fileDialog.openAtHome() }
    Shortcut { sequence: root.liveKeys("Alt+m"); onActivated: root.logMessage("canned messages", 0, "Chat_JS") }
    Shortcut { sequence: root.liveKeys("Ctrl+Shift+Enter"); onActivated: compose.insert(compose.cursorPosition, "\n") }

    FileDialog {
        id: fileDialog
        objectName: "fileDialog"
        title: "Please choose a file"
        folder: shortcuts.home
        selectMultiple: true
        nameFilters: ["All Files (*)"]
        onAccepted: root.attachFiles(fileUrls)
        // The widget dialog takes its folder only once it is open; given before, it
        // opens in the program's working folder.
        function openAtHome() {
            open()
            folder = shortcuts.home
        }
    }

    // ---- Layout ----

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            // A plain background: the elevation shadow does not draw with the software renderer.
            background: Rectangle { color: Material.color(Material.LightBlue, Material.Shade700) }
            RowLayout {
                anchors.fill: parent
                spacing: 2
                Toolbutton { objectName: "leaveButton"; iconSource: "qrc:/icons/baseline_power_settings_new_white_18dp.png"
                    word: root.width > 449 ? "Leave" : ""; tip: root.width < 449 ? "Leave [Ctrl+q]" : ""
                    enabled: root.serverReady; onClicked: root.leave() }
                Toolbutton { objectName: "copyButton"; iconSource: "qrc:/icons/baseline_content_copy_white_18dp.png"
                    word: root.width > 449 ? "Copy" : ""; tip: root.width < 449 ? "Copy chat transcript [ Ctrl+S ]" : ""
                    onClicked: root.copyTranscript() }
                Toolbutton { iconSource: "qrc:/icons/baseline_autorenew_white_18dp.png"
                    word: root.width > 449 ? "Refresh" : ""; tip: root.width < 449 ? "Refresh [Ctrl+r] " : ""
                    enabled: false }
                ToolSeparator {}
                Toolbutton { iconSource: "qrc:/icons/baseline_share_white_18dp.png"; tip: "Conference"; enabled: false }
                Toolbutton { iconSource: "qrc:/icons/baseline_reply_white_18dp.png"; tip: "Transfer"; enabled: false }
                Toolbutton { iconSource: "qrc:/icons/baseline_reply_all_white_18dp.png"; tip: "Transfer to Group"; enabled: false }
                ToolSeparator {}
                Toolbutton { iconSource: "qrc:/icons/baseline_insert_link_white_18dp.png"; tip: "Link"; enabled: false }
                Toolbutton { objectName: "attachButton"; iconSource: "qrc:/icons/baseline_attach_file_white_18dp.png"
                    tip: "Attachment"; enabled: root.serverReady && root.fileAllowedToUpload
                    onClicked: fileDialog.openAtHome() }
                Toolbutton { iconSource: "qrc:/icons/baseline_notification_important_white_18dp.png"; enabled: false }
                ToolSeparator {}
                Item { Layout.fillWidth: true }
            }
        }

        ListView {
            id: messageList
            objectName: "messageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            enabled: root.serverReady
            clip: true
            model: conv
            verticalLayoutDirection: ListView.BottomToTop
            spacing: 12
            displayMarginBeginning: 40
            displayMarginEnd: 40
            ScrollBar.vertical: ScrollBar {}
            delegate: Column {
                readonly property bool fromAgent: model.recipient === "a"
                width: messageList.width
                spacing: 2
                Rectangle {
                    anchors.right: fromAgent ? parent.right : undefined
                    anchors.left: fromAgent ? undefined : parent.left
                    anchors.margins: 3
                    radius: 10
                    color: model.background_color
                    width: Math.min(bubbleText.implicitWidth + 24, messageList.width - 6)
                    height: bubbleText.implicitHeight + 24
                    Text {
                        id: bubbleText
                        objectName: "bubbleText"
                        anchors.fill: parent
                        anchors.margins: 12
                        // Links on the coloured bubbles take the bubble's text colour.
                        text: (model.text_color === "white" ? "<style>a { color: white; }</style>" : "") + model.shown
                        textFormat: Text.RichText
                        wrapMode: Text.Wrap
                        color: model.text_color
                        onLinkActivated: root.openLink(link)
                    }
                }
                Label {
                    anchors.right: fromAgent ? parent.right : undefined
                    anchors.left: fromAgent ? undefined : parent.left
                    anchors.margins: 3
                    text: Chatjs.timeConverter(model.timestamp)
                    color: "#383838"
                    font.pixelSize: 11
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            enabled: root.serverReady
            ToolButton {
                id: cannedToggle
                checkable: true
                icon.source: "qrc:/icons/baseline_menu_black_18dp.png"
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.maximumHeight: 120
                TextArea {
                    id: compose
                    objectName: "compose"
                    placeholderText: "Compose message"
                    wrapMode: TextArea.Wrap
                    selectByMouse: true
                    Keys.onReturnPressed: {
                        event.accepted = true;
                        if (text === "" || !root.serverReady || !activeFocus)
                            return;
                        if (event.modifiers & Qt.ShiftModifier)
                            insert(cursorPosition, "\n");
                        else
                            root.sendText();
                    }
                }
            }
            Button {
                objectName: "sendButton"
                text: "Send"
                enabled: compose.text !== "" && root.serverReady
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.text: "Send [ Enter ]"
                onClicked: root.sendText()
            }
        }

        TextField {
            id: cannedSearch
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: cannedToggle.checked
            enabled: root.serverReady
            placeholderText: "Search Canned Messages"
            onTextChanged: root.filterCanned(text)
        }

        ListView {
            Layout.fillWidth: true
            Layout.preferredHeight: 160
            visible: cannedToggle.checked
            enabled: root.serverReady
            clip: true
            model: filteredCannedModel
            delegate: ItemDelegate {
                width: ListView.view.width
                contentItem: Text { text: model.msg_name; font.bold: true; textFormat: Text.PlainText }
                onClicked: root.chooseCanned(index)
            }
        }
    }
}
