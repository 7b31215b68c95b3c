// The settings frame's script: loads the stored settings into the frame's
// properties and models, and follows the store's changes.

var ReloadOneKey = ["multimedia", "screen_popup", "codecs", "preferences", "channelInfo"]
var ReloadGroup = ["status", "general_setting"]
var LoadOrder = ["multimedia", "status", "general_setting", "screen_popup", "codecs", "preferences", "channelInfo"]
var StateColours = { 0: "#0c8ef7", 1: "#ff3838", 2: "#85e861", 3: "#990cf7" }

// The settings file gives booleans back as text on some platforms.
function asBool(value) {
    if (value === true || value === false)
        return value
    return value === "true"
}

function setText(name) {
    return function (value) { settingRoot[name] = String(value) }
}

// A value that is no number leaves the property as it was.
function setNumber(name) {
    return function (value) {
        var number = parseInt(value, 10)
        if (isNaN(number))
            console.warn("Setting " + name + " is not a number: " + value)
        else
            settingRoot[name] = number
    }
}

function setBool(name) {
    return function (value) { settingRoot[name] = asBool(value) }
}

// JSON text (or an already parsed value) of the expected kind, or undefined.
function parsed(value, wantArray) {
    var result = value
    if (typeof value === "string") {
        try {
            result = JSON.parse(value)
        } catch (error) {
            console.warn("Setting is not valid JSON: " + error)
            return undefined
        }
    }
    if (result === null || typeof result !== "object" || Array.isArray(result) !== wantArray)
        return undefined
    return result
}

// Replaces a model's elements; a malformed value leaves the model as it was.
function fillModel(model, value, wantArray, elementsOf) {
    var data = parsed(value, wantArray)
    if (data === undefined)
        return
    model.clear()
    var elements = elementsOf(data)
    for (var i = 0; i < elements.length; ++i)
        model.append(elements[i])
    settingRoot.restartEngine()
}

function objectsOf(array) {
    return array.filter(function (element) {
        return element !== null && typeof element === "object" && !Array.isArray(element)
    })
}

// The platform lists a device without a name, which no setting can name: left in, an
// absent setting (empty text) would select it and the box would show blank.
function devicesOf(array) {
    return objectsOf(array).filter(function (device) { return String(device.text || "").length > 0 })
}

// One type per role in a list model: the enabled flag may come as text from a profile.
function rulesOf(array) {
    return objectsOf(array).map(function (rule) {
        var copy = JSON.parse(JSON.stringify(rule))
        if (copy.hasOwnProperty("is_enabled"))
            copy.is_enabled = asBool(copy.is_enabled)
        return copy
    })
}

function namesOf(array) {
    return array.map(function (entry) { return { "name": String(entry) } })
}

function textOf(value) {
    return value === undefined || value === null ? "" : String(value)
}

// Every row with the same four text roles beside what else the state holds: a list
// model shows only the roles (and types) of the rows it had when the table was built,
// so a state stored without a number, or with a number as a number, would hide the
// number of rows added later.
function stateRow(order, state) {
    var row = JSON.parse(JSON.stringify(state))
    row.order = textOf(order)
    row.status_text = textOf(state.status_text)
    row.state_enum = textOf(state.state_enum)
    row.status_number = textOf(state.status_number)
    return row
}

// In order-number order: "2" before "10".
function statesOf(states) {
    return Object.keys(states).filter(function (key) {
        return states[key] !== null && typeof states[key] === "object"
    }).sort(function (a, b) {
        return (parseInt(a, 10) || 0) - (parseInt(b, 10) || 0)
    }).map(function (key) {
        return stateRow(key, states[key])
    })
}

var loadingMap = {
    "multimedia": {
        "playbackDevice_index": setText("playbackDevice_index"),
        "captureDevice_index": setText("captureDevice_index"),
        "ringDevice_index": setText("ringDevice_index"),
        "ringVolume_value": setNumber("ringVolume_value"),
        "ringTone_index": setText("ringTone_index"),
        "micVolume_value": setNumber("micVolume_value"),
        "receptionVolume_value": setNumber("receptionVolume_value"),
        "alsoRing_checked": setBool("alsoRing_checked"),
        "alsoRing_index": setText("alsoRing_index"),
        "secRingVolume_value": setNumber("secRingVolume_value"),
        "ringBacktone_checked": setBool("ringBacktone_checked"),
        "captureDevice_Json": function (value) { fillModel(captureDevice_model, value, true, devicesOf) },
        "OutputDevice_Json": function (value) { fillModel(ringDevice_model, value, true, devicesOf) },
        "playbackDevice_Json": function (value) { fillModel(playBackDevice_model, value, true, devicesOf) },
        "AudioFilesNames_Json": function (value) { fillModel(ringTone_model, value, true, objectsOf) }
    },
    "status": {
        "states_list": function (value) { fillModel(accessCode_model, value, false, statesOf) }
    },
    "screen_popup": {
        "screen_popup": function (value) { fillModel(screenPop_model, value, true, rulesOf) }
    },
    "codecs": {
        "av_codecs": function (value) { fillModel(availableCodec_model, value, true, namesOf) },
        "en_codecs": function (value) { fillModel(enabledCodec_model, value, true, namesOf) }
    },
    "preferences": {
        "theme_index": setText("theme_index")
    },
    "general_setting": {
        "state_change_url": setText("stateChangePath_text"),
        "log_level": setNumber("logLevel_index"),
        "auto_close_session": setBool("autoCloseSession_checked"),
        "auto_answer": setBool("autoAccept_checked"),
        "dis_auto_answer": setBool("disAutoAnswer_checked"),
        "switch_session": setBool("swicthSession_checked"),
        "show_offer_dial": setBool("showOffDia_checked"),
        "en_adv_setting": setBool("enAdvSetting_checked"),
        "disable_advance_settings_group": setBool("disAdvSettingPage_checked"),
        "use_quick_dial": setBool("enableStatusChecked"),
        "use_agent_presence": setBool("enablePresenceChecked"),
        "themeColor": setText("themeColor")
    }
}

function alterQmljs(page, key, value) {
    var targets = loadingMap.hasOwnProperty(page) ? loadingMap[page] : undefined
    if (targets === undefined || !targets.hasOwnProperty(key)) {
        if (settingRoot.debug)
            console.log("Setting not shown by the settings pages: " + page + "/" + key)
        return
    }
    targets[key](value)
}

function loadGroupData(group) {
    var values = dataStore.getGroupData(group)
    for (var key in values)
        alterQmljs(group, key, values[key])
}

function loadData(group, key) {
    alterQmljs(group, key, dataStore.getData(group, key))
}

function onKeyChanged(group, key, modifiedBy) {
    if (modifiedBy === settingRoot.classId)
        return
    if (ReloadOneKey.indexOf(group) >= 0)
        loadData(group, key)
    else if (ReloadGroup.indexOf(group) >= 0)
        loadGroupData(group)
}

function onGroupChanged(group, modifiedBy) {
    if (modifiedBy === settingRoot.classId)
        return
    if (LoadOrder.indexOf(group) >= 0)
        loadGroupData(group)
}

function provisioningResponse(state) {
    if (state !== 0 && state !== 3)
        return
    for (var i = 0; i < LoadOrder.length; ++i)
        loadGroupData(LoadOrder[i])
    settingRoot.firstTimePageLoad = false
}

function agentManConnState(state) {
    settingRoot.txAMstate = state
    if (StateColours.hasOwnProperty(state))
        settingRoot.txAMcolor = StateColours[state]
}
