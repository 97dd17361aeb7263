#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

// The OPTION menu's check items, each a switch of the packer the user turns on or off. The
// menu is built from this table, the command lines take their switches from it and the
// settings file keeps each check mark where its row says: an option is one row.
namespace MainOptions {

struct TOptionItem {
    std::string_view Name;     // the menu item's component name
    std::string_view Caption;  // its text in the menu
    std::string_view Switch;   // what a command line gets while it is checked; begins with a blank
    std::string_view Section;  // where the settings file keeps its check mark
    std::string_view Key;
    bool Default;  // checked at design time
    // Kept in the settings file only once it has been checked there, so a settings file of a
    // packdrop without the item is written as that one wrote it while the item stays off.
    bool KeptOnceChecked = false;
};

// In menu order, which is also the order of the switches on a command line and of the
// entries in the settings file.
inline constexpr std::array<TOptionItem, 4> OptionItems{{
    {"MenuBackup", "backup", " -k", "MenuBackup", "Checked", true},
    {"MenuExport", "ignore export section", " --compress-exports=0", "MenuExport", "Checked", false},
    {"MenuIcon", "ignore icon", " --compress-icons=0", "MenuIcon", "Checked", false},
    {"MenuLzma", "lzma", " --lzma", "MenuLzma", "Checked", false, true},
}};

// One check mark per row of OptionItems, in its order.
using TOptions = std::array<bool, OptionItems.size()>;

constexpr TOptions DesignOptions()
{
    TOptions options{};
    for (std::size_t i = 0; i < OptionItems.size(); ++i)
        options[i] = OptionItems[i].Default;
    return options;
}

// The row of the item named Name; a name that no row has does not compile.
consteval std::size_t OptionIndex(std::string_view Name)
{
    for (std::size_t i = 0; i < OptionItems.size(); ++i) {
        if (OptionItems[i].Name == Name)
            return i;
    }
    throw std::invalid_argument("no option item of that name");
}

}  // namespace MainOptions
