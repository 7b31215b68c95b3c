// The provisioning page's script: the remembered login, the login request and
// the views that follow the provisioning client's answers.

var CredentialsLogin = "Credentials_Login"
var SystemLogin = "System_Login"

function showView(file) {
    prov_Loader.source = "qrc:/pages/" + file
}

// The settings file gives booleans and numbers back as text on some platforms.
function asBool(value) {
    if (value === true || value === false)
        return value
    return value === "true"
}

function asLoginType(value) {
    return parseInt(value, 10) === 1 ? 1 : 0
}

function saveDataToPropery(qmlPageId, dataSet) {
    if (qmlPageId !== provisioningPage.dataStorePageName)
        return
    if (dataSet.hasOwnProperty("provisioningIp_text"))
        provisioningPage.provisioningIp_text = String(dataSet.provisioningIp_text)
    if (dataSet.hasOwnProperty("username_text"))
        provisioningPage.username_text = String(dataSet.username_text)
    if (dataSet.hasOwnProperty("password_text"))
        provisioningPage.password_text = String(dataSet.password_text)
    if (dataSet.hasOwnProperty("rememberMe_checked"))
        provisioningPage.rememberMe_checked = asBool(dataSet.rememberMe_checked)
    if (dataSet.hasOwnProperty("loginType_index"))
        provisioningPage.loginType_index = asLoginType(dataSet.loginType_index)
}

function saveLoginInfo() {
    var page = provisioningPage
    var set = {
        "provisioningIp_text": "",
        "username_text": "",
        "password_text": "",
        "rememberMe_checked": false,
        "loginType_index": 0
    }
    if (page.rememberMe_checked) {
        set.provisioningIp_text = page.provisioningIp_text.trim()
        set.rememberMe_checked = true
        set.loginType_index = page.loginType_index
        if (page.loginType_index === 0) {
            set.username_text = page.username_text.trim()
            set.password_text = page.password_text.trim()
        }
    }
    page.dataStore.writeGroupInfo(page.dataStorePageName, set, page.classId)
}

function login(loginType) {
    var page = provisioningPage
    saveLoginInfo()
    page.status_text = "Requesting provisioning server"
    page.provisioningRequest(page.provisioningIp_text.trim(), page.username_text.trim(), page.password_text.trim(),
                             loginType === CredentialsLogin ? 0 : 1)
    showView("loadingProvisioning.qml")
}

function updateStatus(state, code, message, extra) {
    var page = provisioningPage
    page.status_text = message
    switch (state) {
    case 0:
        showOndrelTimer.start()
        break
    case 2:
        page.status_text = "Error Code :" + code + " " + message
        showView("provisioningFailed.qml")
        break
    case 4:
        // Only the latest offer counts: the client chooses by index in its latest reply.
        page.accountProfileList.clear()
        var accounts = extra && Array.isArray(extra.accounts) ? extra.accounts : []
        for (var i = 0; i < accounts.length; ++i) {
            if (accounts[i] === null || typeof accounts[i] !== "object")
                continue
            page.accountProfileList.append({
                "profile_title": String(accounts[i].profile_title),
                "account_index": Number(accounts[i].account_index)
            })
        }
        showView("provisioningProfile.qml")
        break
    case 5:
        console.log("Got the loading page responce")
        showView("loadingProvisioning.qml")
        break
    }
}
