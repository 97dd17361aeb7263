#pragma once

#include <exception>
#include <functional>
#include <string>

class QWidget;

// The application title: the module's file name cut at its first ".", every character after
// the first lower-cased (MyTool.Setup.exe gives "Mytool"). Message boxes carry it as caption.
std::string ApplicationTitle();

// Message boxes with the application title as caption. All of the program's own messages go
// through here, and through one replaceable presenter, so tests can record them.
class MBox {
public:
    MBox() = delete;

    static constexpr int MB_ICONERROR = 0x10;
    static constexpr int MB_ICONINFORMATION = 0x40;
    static constexpr int MB_DEFBUTTON2 = 0x100;
    static constexpr int MB_DEFBUTTON3 = 0x200;
    static constexpr int MB_DEFBUTTON4 = 0x300;
    static constexpr int MB_TOPMOST = 0x40000;
    static constexpr int IDOK = 1;

    // The face of a box's text: the packer's usage and reports are laid out in columns, so
    // boxes that show its output use the system's fixed-pitch font.
    enum class TFace { Proportional, FixedPitch };

    // Shows one box and returns the code of the button that closed it.
    using TPresenter = std::function<int(const std::string& Text, const std::string& Caption, int Flags, TFace Face)>;

    static int Show(const std::string& Text, int Flags, TFace Face = TFace::Proportional);
    // A box with a caption of its own instead of the application title.
    static int ShowCaptioned(const std::string& Text, const std::string& Caption, int Flags,
                             TFace Face = TFace::Proportional);
    static int ShowEx(const std::string& Text, int Flags, int DefButton, bool TopMost,
                      TFace Face = TFace::Proportional);
    static int Info(const std::string& Text, bool TopMost, TFace Face = TFace::Proportional);
    static int Error(const std::string& Text, bool TopMost, TFace Face = TFace::Proportional);

    // An empty presenter puts the real, plain-text QMessageBox back.
    static void SetPresenter(TPresenter Presenter);
};

// The platform's standard error box: the message with "." appended unless its last character
// already sorts at or before ".", the error icon, the application title, one OK button.
void ShowStandardError(const std::string& Message);
std::string StandardErrorText(const std::string& Message);

// Runs Handler; an error raised inside it is shown in the standard error box and the program
// goes on. Every guarded handler of the program uses this.
void RunGuarded(const std::function<void()>& Handler);

// The folder browser.
class PShell {
public:
    PShell() = delete;

    // Shows the browser and returns true with the chosen folder in Folder when the user
    // confirmed one; otherwise false with Folder empty.
    using TBrowsePresenter = std::function<bool(QWidget* Owner, const std::string& Title,
                                                const std::string& InitialFolder, std::string& Folder)>;

    static bool BrowseFolder(QWidget* Owner, const std::string& Title, const std::string& InitialFolder,
                             std::string& Folder);
    // An empty presenter puts the real folder dialog back.
    static void SetPresenter(TBrowsePresenter Presenter);
};

// Prefixes a window caption with the program's name.
class TFormCustomizer {
public:
    // Caption becomes "<module file name without its last extension> - <old caption>".
    void Customize(QWidget* Form) const;
};

extern const TFormCustomizer FormCustomizer;
