#pragma once

// A main window of its own (FormSandbox) whose packer is the test packer: every run is
// logged before the test's own rules act, and files are dropped on it the way a file manager
// drops them.

#include <QWidget>

#include <string>
#include <vector>

#include "form_sandbox.h"
#include "testpacker_plan.h"

class LoggedPackerWindow {
public:
    using Lines = std::vector<std::string>;

    LoggedPackerWindow();
    ~LoggedPackerWindow();
    LoggedPackerWindow(const LoggedPackerWindow&) = delete;
    LoggedPackerWindow& operator=(const LoggedPackerWindow&) = delete;

    // Installs the plan, makes the test packer the window's packer and shows the window;
    // Actions, when given, are one more rule for every run.
    TMainForm& Ready(const std::vector<std::string>& Actions = {});

    std::string LogPath() const { return Sandbox.Folder().File("log"); }
    std::vector<TestPacker::Args> Runs() const { return TestPacker::ReadLog(LogPath()); }

    // Drops Paths on Box and runs the batch it starts; true when the drop was taken.
    bool DropOn(QWidget* Box, const Lines& Paths, Qt::KeyboardModifiers Modifiers = Qt::NoModifier);

    FormSandbox Sandbox;
    TestPacker::Plan Plan;
};
