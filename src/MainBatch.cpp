// The drop batch and the output lists of TMainForm.
#include <QApplication>

#include <exception>

#include "GrabConsole.h"
#include "Main.h"
#include "MainJobs.h"
#include "WinApi.h"
#include "helpers.h"

namespace {

const char* const WrongTargetMessage = "そこ違います。";

}  // namespace

void TMainForm::ClearOutput()
{
    FOutLines.Clear();
    FErrLines.Clear();
}

void TMainForm::ShowOutput()
{
    MBox::Info(FOutLines.Text(), true, MBox::TFace::FixedPitch);
    if (FErrLines.Count() > 0)
        MBox::Error(FErrLines.Text(), true, MBox::TFace::FixedPitch);
}

// A packer path holding a double quote would change the command's arguments: it is not run.
void TMainForm::RunAndShow(const std::string& CommandLine)
{
    ClearOutput();
    if (CheckQuotable("packer path", Settings().PackerPath, FErrLines))
        CaptureConsole(CommandLine, FOutLines, FErrLines);
    ShowOutput();
}

// Whatever happens inside the batch, it returns to idle and shows what it collected; an error
// raised inside it is passed on only after that.
void TMainForm::FilesDropped(const TStringList& Files, const TStringList&, QWidget* Target, QPoint)
{
    if (Target != PnlComp && Target != PnlDeComp) {
        MBox::Info(WrongTargetMessage, true);
        return;
    }
    FDrop->StopAccept();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::exception_ptr error;
    try {
        ClearOutput();
        StartProgress(Files.Count());
        PackFiles(Files, Target);
    } catch (...) {
        error = std::current_exception();
    }
    ReturnToIdle();
    try {
        ShowOutput();
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    FDrop->StartAccept();
    if (error)
        std::rethrow_exception(error);
}

void TMainForm::PackFiles(const TStringList& Files, const QWidget* Target)
{
    for (const std::string& file : Files.Items()) {
        if (HasPackableExtension(file)) {
            FBusy = true;
            PackFile(file, Target);
            FBusy = false;
            if (WinApi::IsKeyDown(WinApi::VK_CONTROL))
                return;
        }
        StepProgress();
    }
}

// The level is read when the file's operation is chosen, the rest when each command is formed.
void TMainForm::PackFile(const std::string& File, const QWidget* Target)
{
    if (Target == PnlDeComp)
        DecompressFile(File);
    else if (Settings().Level == BestLevel)
        CompressBest(File);
    else
        CompressFile(File);
}

void TMainForm::ReturnToIdle()
{
    FBusy = false;
    StopProgress();
    QApplication::restoreOverrideCursor();
}
