#ifndef WRITERTAGS_H
#define WRITERTAGS_H

// Who wrote a setting or a log line, as the store and the log file record it.
namespace WriterTags {
constexpr char Main[] = "Main";
constexpr char ProvisioningUser[] = "ProvisioningUser_Class";
constexpr char SqlDataBase[] = "SQLDataBase_Class";
constexpr char ApplicationManager[] = "ApplicationManager_Class";
constexpr char AudioDevice[] = "AudioDevice_Class";
constexpr char ScreenPop[] = "ScreenPop_Class";
constexpr char VextoCmd[] = "VextoCMD_Class";
constexpr char Ui[] = "UI_Class";
} // namespace WriterTags

#endif // WRITERTAGS_H
