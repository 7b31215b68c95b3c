.pragma library

// Settings values come back from the store as text or as booleans.
function toBool(data) {
    if (data === true || data === "true")
        return true
    return false
}

// A JSON array text into a ListModel; bad text leaves the model empty.
function loadModel(data, model) {
    model.clear()
    var list = []
    try {
        list = JSON.parse(data)
    } catch (e) {
        return
    }
    if (!Array.isArray(list))
        return
    for (var i = 0; i < list.length; ++i)
        model.append(list[i])
}

// A chosen file as a local path: the readers want paths, dialogs give URLs.
function localPath(url) {
    var text = url.toString()
    if (text.indexOf("file://") === 0)
        text = text.substring(7)
    return decodeURIComponent(text)
}

// Spreads the stored speed-dial object over the page's fields.
function saveSpeedDial(page, speedDial) {
    var dial = {}
    try {
        dial = JSON.parse(speedDial)
    } catch (e) {
        return
    }
    page.voiceMailNumber_value = dial["1"] || ""
    for (var key = 2; key <= 9; ++key)
        page["sd" + key + "SipAddr_text"] = dial[String(key)] || ""
    page.sd0SipAddr_text = dial["0"] || ""
    page.sdaSipAddr_text = dial["#"] || ""
    page.sdsSipAddr_text = dial["*"] || ""
}

// The SIP Settings page's loading map: store key to page property.
function alterQmljs(page, propertyName, data) {
    switch (propertyName) {
    case "sip_port": page.sip_port = String(data); break
    case "allow_dial_string": page.allow_dial_string = String(data); break
    case "remove_dial_string": page.remove_dial_string = String(data); break
    case "transport": page.transport = ["UDP", "TCP", "TLS"].indexOf(String(data)) < 0 ? "UDP" : String(data); break
    case "siplogLevel_index": page.siplogLevel_index = String(data); break
    case "siplog_checked": page.siplog_checked = toBool(data); break
    case "stun_server": page.stun_server = String(data); break
    case "turn_server": page.turn_server = String(data); break
    case "turn_user_name": page.turn_user_name = String(data); break
    case "rport": page.rport = toBool(data); break
    case "srtp": page.srtp = String(data) !== "Disabled"; break
    case "tlsCaFile_text": page.tlsCaFile_text = String(data); break
    case "tlsClientCertFile_text": page.tlsClientCertFile_text = String(data); break
    case "tlsPrivKeyFile_text": page.tlsPrivKeyFile_text = String(data); break
    case "verifyTlsServCert_checked": page.verifyTlsServCert_checked = toBool(data); break
    case "qos_checked": page.qos_checked = toBool(data); break
    case "forwardCustSipHead_checked": page.forwardCustSipHead_checked = toBool(data); break
    case "transfer_call_info": page.transfer_call_info = toBool(data); break
    case "enableEchoCancellation_checked": page.enableEchoCancellation_checked = toBool(data); break
    case "speed_dial": saveSpeedDial(page, data); break
    default:
        if (page.debug)
            console.log("Page:", page, "Unknown property Name: ", propertyName)
    }
}

// The SIP Account page's loading map.
function loadCallAccountPage(page, propertyName, data) {
    if (propertyName === "sip_account")
        loadModel(data, page.accountModel)
    else if (propertyName === "auto_switch_account")
        page.autoSwitch = data === undefined || data === null || data === "" ? true : toBool(data)
}
