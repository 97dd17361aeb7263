#pragma once

// A main window of its own for one test. The module path is <scratch folder>/packdrop, so
// the settings file is <scratch folder>/packdrop.ini; message boxes are recorded, not shown.

#include <memory>
#include <string>

#include "recording_presenter.h"
#include "scratch_folder.h"
#include "window/Main.h"

class FormSandbox {
public:
    FormSandbox();
    ~FormSandbox();
    FormSandbox(const FormSandbox&) = delete;
    FormSandbox& operator=(const FormSandbox&) = delete;

    const ScratchFolder& Folder() const { return FFolder; }
    std::string ModulePath() const { return FFolder.File("packdrop"); }
    std::string IniPath() const { return FFolder.File("packdrop.ini"); }

    // The settings file, written before the window is made; its lines end in CR LF.
    void WriteIni(const std::string& Text) const;
    // The settings file's lines without their line ends, empty lines left out.
    std::vector<std::string> IniLines() const;
    // A settings file naming Packer as the packer path.
    void UsePacker(const std::string& Packer) const;
    // Packer linked in where the default packer path finds it: upx124w/upx beside the program.
    void PlaceDefaultPacker(const std::string& Packer) const;

    // The window, made on first use, or made as TForm (a subclass).
    TMainForm& Form();
    template <class TForm>
    TForm& MakeForm()
    {
        auto form = std::make_unique<TForm>();
        TForm& made = *form;
        FForm = std::move(form);
        return made;
    }
    // Destroys the window now: FormDestroy runs and writes the settings file.
    void DestroyForm() { FForm.reset(); }

    RecordingPresenter Boxes;

private:
    ScratchFolder FFolder;
    std::unique_ptr<TMainForm> FForm;
};
