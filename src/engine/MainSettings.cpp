#include "engine/MainSettings.h"

#include <string_view>
#include <variant>
#include <vector>

#include "engine/MainOptions.h"
#include "platform/inifile.h"

namespace MainSettings {

namespace {

// A value of the holder, read and set through its two members.
template <typename Value, typename Argument = Value>
struct TProperty {
    Value (TSettingsHolder::*Get)() const;
    void (TSettingsHolder::*Set)(Argument);
};

// The check mark of one OPTION item.
struct TOptionMark {
    std::size_t Index;
};

using TControl = std::variant<TProperty<int>, TProperty<std::string, const std::string&>, TOptionMark>;

// One remembered value: where it lives in the file and which control holds it. The control's
// current value is the default a missing key leaves in place.
struct TSetting {
    std::string_view Section;
    std::string_view Key;
    TControl Control;
};

// In the order they are read and written: the window, the packer path, the OPTION items in
// their table's order, the level.
std::vector<TSetting> MakeSettingsTable()
{
    std::vector<TSetting> table{
        {"MainForm", "Left", TProperty<int>{&TSettingsHolder::Left, &TSettingsHolder::SetLeft}},
        {"MainForm", "Top", TProperty<int>{&TSettingsHolder::Top, &TSettingsHolder::SetTop}},
        {"MenuPath", "Caption",
         TProperty<std::string, const std::string&>{&TSettingsHolder::PathCaption, &TSettingsHolder::SetPathCaption}},
    };
    for (std::size_t i = 0; i < MainOptions::OptionItems.size(); ++i)
        table.push_back({MainOptions::OptionItems[i].Section, MainOptions::OptionItems[i].Key, TOptionMark{i}});
    table.push_back(
        {"TrkLevel", "Position", TProperty<int>{&TSettingsHolder::Position, &TSettingsHolder::SetPosition}});
    return table;
}

const std::vector<TSetting>& SettingsTable()
{
    static const std::vector<TSetting> table = MakeSettingsTable();
    return table;
}

template <typename Value, typename Argument>
Value Get(const TSettingsHolder& Holder, const TProperty<Value, Argument>& Control)
{
    return (Holder.*Control.Get)();
}

bool Get(const TSettingsHolder& Holder, const TOptionMark& Control)
{
    return Holder.Option(Control.Index);
}

template <typename Value, typename Argument>
void Set(TSettingsHolder& Holder, const TProperty<Value, Argument>& Control, const Value& Read)
{
    (Holder.*Control.Set)(Read);
}

void Set(TSettingsHolder& Holder, const TOptionMark& Control, bool Read)
{
    Holder.SetOption(Control.Index, Read);
}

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

template <typename Control>
bool IsWritten(const TIniFile&, const TSetting&, const TSettingsHolder&, const Control&)
{
    return true;
}

bool IsWritten(const TIniFile& Ini, const TSetting& Setting, const TSettingsHolder& Holder, const TOptionMark& Control)
{
    return !MainOptions::OptionItems[Control.Index].KeptOnceChecked || Holder.Option(Control.Index) ||
           Ini.ValueExists(Setting.Section, Setting.Key);
}

}  // namespace

void LoadSettings(const std::string& IniName, TSettingsHolder& Holder)
{
    const TIniFile ini(IniName);
    for (const TSetting& setting : SettingsTable()) {
        std::visit([&](const auto& Control) { Set(Holder, Control, ReadValue(ini, setting, Get(Holder, Control))); },
                   setting.Control);
    }
}

// A write that fails raises, so the values after it are not written.
void SaveSettings(const std::string& IniName, const TSettingsHolder& Holder)
{
    TIniFile ini(IniName);
    for (const TSetting& setting : SettingsTable()) {
        std::visit(
            [&](const auto& Control) {
                if (IsWritten(ini, setting, Holder, Control))
                    WriteValue(ini, setting, Get(Holder, Control));
            },
            setting.Control);
    }
}

}  // namespace MainSettings
