#include "MainSettings.h"

#include "platform/inifile.h"

void LoadSettings(const std::string& IniName, TSettingsHolder& Holder)
{
    const TIniFile ini(IniName);
    Holder.SetLeft(ini.ReadInteger("MainForm", "Left", Holder.Left()));
    Holder.SetTop(ini.ReadInteger("MainForm", "Top", Holder.Top()));
    Holder.SetPathCaption(ini.ReadString("MenuPath", "Caption", Holder.PathCaption()));
    Holder.SetBackup(ini.ReadBool("MenuBackup", "Checked", Holder.Backup()));
    Holder.SetIgnoreExports(ini.ReadBool("MenuExport", "Checked", Holder.IgnoreExports()));
    Holder.SetIgnoreIcons(ini.ReadBool("MenuIcon", "Checked", Holder.IgnoreIcons()));
    Holder.SetPosition(ini.ReadInteger("TrkLevel", "Position", Holder.Position()));
}

void SaveSettings(const std::string& IniName, const TSettingsHolder& Holder)
{
    TIniFile ini(IniName);
    ini.WriteInteger("MainForm", "Left", Holder.Left());
    ini.WriteInteger("MainForm", "Top", Holder.Top());
    ini.WriteString("MenuPath", "Caption", Holder.PathCaption());
    ini.WriteBool("MenuBackup", "Checked", Holder.Backup());
    ini.WriteBool("MenuExport", "Checked", Holder.IgnoreExports());
    ini.WriteBool("MenuIcon", "Checked", Holder.IgnoreIcons());
    ini.WriteInteger("TrkLevel", "Position", Holder.Position());
}
