/*
 * Gives each test its own module path inside a scratch folder, so the window reads and writes its
 * settings there. The path is cleared again after the window is destroyed.
 */
#include "form_sandbox.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/module.h"

FormSandbox::FormSandbox()
{
    Module::SetPathForTesting(ModulePath());
}

FormSandbox::~FormSandbox()
{
    // The window is destroyed first, so the settings it writes on destruction still go to the
    // test's module path.
    FForm.reset();
    Module::SetPathForTesting("");
}

void FormSandbox::WriteIni(const std::string& Text) const
{
    std::ofstream(IniPath(), std::ios::binary | std::ios::trunc) << Text;
}

std::vector<std::string> FormSandbox::IniLines() const
{
    std::ifstream ini(IniPath(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(ini, line);) {
        // Lines written with CR LF come back without the CR, so they compare equal to plain
        // strings.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

void FormSandbox::UsePacker(const std::string& Packer) const
{
    WriteIni("[MenuPath]\r\nCaption=" + Packer + "\r\n");
}

void FormSandbox::PlaceDefaultPacker(const std::string& Packer) const
{
    std::filesystem::create_directory(FFolder.File("upx124w"));
    // The link points at Packer, so upx124w/upx under the scratch folder resolves to it.
    std::filesystem::create_symlink(Packer, FFolder.File("upx124w/upx"));
}

TMainForm& FormSandbox::Form()
{
    if (!FForm)
        FForm = std::make_unique<TMainForm>();
    return *FForm;
}
