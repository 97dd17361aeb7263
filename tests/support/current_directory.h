#pragma once

#include <string>

// The current directory decides whether a relative packer path is found. This one changes it
// for as long as it lives and then puts the old one back.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& Folder);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::string FOld;
};
