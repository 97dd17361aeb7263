#pragma once

#include <cstddef>
#include <string>

// The values the settings file remembers, each a property of one of the main window's
// controls: read when saving, set when loading.
namespace MainSettings {

class TSettingsHolder {
public:
    virtual ~TSettingsHolder() = default;

    virtual int Left() const = 0;
    virtual void SetLeft(int Value) = 0;
    virtual int Top() const = 0;
    virtual void SetTop(int Value) = 0;
    virtual std::string PathCaption() const = 0;  // MenuPath's caption as it stands
    virtual void SetPathCaption(const std::string& Value) = 0;
    // The check mark of the OPTION item in row Index of MainOptions::OptionItems.
    virtual bool Option(std::size_t Index) const = 0;
    virtual void SetOption(std::size_t Index, bool Value) = 0;
    virtual int Position() const = 0;
    virtual void SetPosition(int Value) = 0;  // clamps into 0..10; fires the change handler on change
};

// Reads MainForm/Left, MainForm/Top, MenuPath/Caption, the check mark of each OPTION item (in
// the table's order, where its row says) and TrkLevel/Position in that order, each applied at
// once with the control's current value as default. A missing or unreadable file leaves
// everything unchanged.
void LoadSettings(const std::string& IniName, TSettingsHolder& Holder);

// Writes the same values in the same order. A value that cannot be written raises
// EIniFileException ("<file> に書き込めません"); the values after it are not written.
void SaveSettings(const std::string& IniName, const TSettingsHolder& Holder);

}  // namespace MainSettings
