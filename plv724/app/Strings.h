// The program's own texts, byte for byte as users see them.
#pragma once

#include <QString>
#include <string>

namespace app {

inline constexpr char kApplicationTitle[] = "PLV724 for QT-418 Series";
inline constexpr char kCaptionSuffix[] = " for QT-418 Series";
inline constexpr char kVersionInfix[] = " Ver.";
inline constexpr char kSettingsExtension[] = ".ini";
inline constexpr char kSingleInstanceName[] = "PLV-724";

inline constexpr char kSflPattern[] = "KP207_V????.SFL";
inline constexpr char kCodePrefixUpper[] = "KP207";
inline constexpr char kCodePrefixLower[] = "kp207";
inline constexpr char kHeaderFile[] = "SFL File";
inline constexpr char kHeaderDate[] = "Date";
inline constexpr char kComPortLabel[] = "COM Port:COM";
inline constexpr char kProblemOnComPort[] = "Problem on COM port";
inline constexpr char kSelectDirectory[] = "Select Directory";
// The version block cannot say which language its strings are in.
inline constexpr char kVersionInfoFailed[] = "\xE6\x83\x85\xE5\xA0\xB1\xE3\x81\xAE\xE5\x8F\x96"
                                             "\xE5\xBE\x97\xE3\x81\xAB\xE5\xA4\xB1\xE6\x95\x97"
                                             "\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F";

inline constexpr char kHintFileList[] = "Choose the file which should written.";
inline constexpr char kHintConfig[] = "Select the COM port which is connected to the radio.";
inline constexpr char kHintClose[] = "Exit from the program.";
inline constexpr char kHintWrite[] =
    "When you click on this button, the firmware writing process begins.\r\n"
    "Before clicking on the button, follow the steps below.\r\n"
    "1. Disconnect the DC cable.\r\n"
    "2. Connect a D-sub 9 pin straight cable.\r\n"
    "3. Turn \"S3002\" on.\r\n"
    "4. Connect the DC cable to the radio.";

inline constexpr char kTitleWarning[] = "Warning";
inline constexpr char kTitleError[] = "Error";
inline constexpr char kTitleInformation[] = "Information";
inline constexpr char kTitleConfirm[] = "Confirm";

// Texts are 8-bit: UTF-8 where they are valid UTF-8 (names, the locale's dates), otherwise
// read as Latin-1 so that no byte of an old preamble is lost from view.
QString ToQ(const std::string& text);
std::string FromQ(const QString& text);  // UTF-8

// A label shows CR LF as one line break, not two.
QString ForLabel(const std::string& text);

}  // namespace app
