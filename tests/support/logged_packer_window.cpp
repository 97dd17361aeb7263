#include "logged_packer_window.h"

#include <gtest/gtest.h>

#include "drop_events.h"
#include "engine/WinApi.h"
#include "window/helpers.h"

// A Ctrl press left over from an earlier test would stop the batch after its first file.
LoggedPackerWindow::LoggedPackerWindow() : Plan(Sandbox.Folder().Path())
{
    Plan.Rule(TestPacker::Any, {TestPacker::Action("log", LogPath())});
    WinApi::IsKeyDown(WinApi::VK_CONTROL);
}

// Nor does this test leave one for the next.
LoggedPackerWindow::~LoggedPackerWindow()
{
    WinApi::IsKeyDown(WinApi::VK_CONTROL);
}

TMainForm& LoggedPackerWindow::Ready(const std::vector<std::string>& Actions)
{
    if (!Actions.empty())
        Plan.Rule(TestPacker::Any, Actions);
    Plan.Install();
    Sandbox.UsePacker(TestPacker::Path());
    TMainForm& form = Sandbox.Form();
    form.show();
    EXPECT_TRUE(form.acceptDrops()) << "the test packer was not found";
    return form;
}

bool LoggedPackerWindow::DropOn(QWidget* Box, const Lines& Paths, Qt::KeyboardModifiers Modifiers)
{
    return DropEvents::Drop(&Sandbox.Form(), DropEvents::CentreIn(Box), DropEvents::UriList(Paths), Modifiers);
}
