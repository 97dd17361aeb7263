#pragma once

#include <string>

// A fresh folder under /tmp for one test, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return FPath; }
    // Path + "/" + Name.
    std::string File(const std::string& Name) const;

private:
    std::string FPath;
};
