#include "MainSettings.h"

#include <array>
#include <string_view>
#include <variant>

#include "platform/inifile.h"

namespace {

// A value of the holder, read and set through its two members.
template <typename Value, typename Argument = Value>
struct TProperty {
    Value (TSettingsHolder::*Get)() const;
    void (TSettingsHolder::*Set)(Argument);
};

// One remembered value: where it lives in the file and which control holds it. The control's
// current value is the default a missing key leaves in place.
struct TSetting {
    std::string_view Section;
    std::string_view Key;
    std::variant<TProperty<int>, TProperty<bool>, TProperty<std::string, const std::string&>> Control;
};

// In the order they are read and written.
const std::array<TSetting, 7> SettingsTable{{
    {"MainForm", "Left", TProperty<int>{&TSettingsHolder::Left, &TSettingsHolder::SetLeft}},
    {"MainForm", "Top", TProperty<int>{&TSettingsHolder::Top, &TSettingsHolder::SetTop}},
    {"MenuPath", "Caption",
     TProperty<std::string, const std::string&>{&TSettingsHolder::PathCaption, &TSettingsHolder::SetPathCaption}},
    {"MenuBackup", "Checked", TProperty<bool>{&TSettingsHolder::Backup, &TSettingsHolder::SetBackup}},
    {"MenuExport", "Checked", TProperty<bool>{&TSettingsHolder::IgnoreExports, &TSettingsHolder::SetIgnoreExports}},
    {"MenuIcon", "Checked", TProperty<bool>{&TSettingsHolder::IgnoreIcons, &TSettingsHolder::SetIgnoreIcons}},
    {"TrkLevel", "Position", TProperty<int>{&TSettingsHolder::Position, &TSettingsHolder::SetPosition}},
}};

int ReadValue(const TIniFile& Ini, const TSetting& Setting, int Default)
{
    return Ini.ReadInteger(Setting.Section, Setting.Key, Default);
}

bool ReadValue(const TIniFile& Ini, const TSetting& Setting, bool Default)
{
    return Ini.ReadBool(Setting.Section, Setting.Key, Default);
}

std::string ReadValue(const TIniFile& Ini, const TSetting& Setting, const std::string& Default)
{
    return Ini.ReadString(Setting.Section, Setting.Key, Default);
}

void WriteValue(TIniFile& Ini, const TSetting& Setting, int Value)
{
    Ini.WriteInteger(Setting.Section, Setting.Key, Value);
}

void WriteValue(TIniFile& Ini, const TSetting& Setting, bool Value)
{
    Ini.WriteBool(Setting.Section, Setting.Key, Value);
}

void WriteValue(TIniFile& Ini, const TSetting& Setting, const std::string& Value)
{
    Ini.WriteString(Setting.Section, Setting.Key, Value);
}

}  // namespace

void LoadSettings(const std::string& IniName, TSettingsHolder& Holder)
{
    const TIniFile ini(IniName);
    for (const TSetting& setting : SettingsTable) {
        std::visit(
            [&](const auto& Control) { (Holder.*Control.Set)(ReadValue(ini, setting, (Holder.*Control.Get)())); },
            setting.Control);
    }
}

// A write that fails raises, so the values after it are not written.
void SaveSettings(const std::string& IniName, const TSettingsHolder& Holder)
{
    TIniFile ini(IniName);
    for (const TSetting& setting : SettingsTable)
        std::visit([&](const auto& Control) { WriteValue(ini, setting, (Holder.*Control.Get)()); }, setting.Control);
}
