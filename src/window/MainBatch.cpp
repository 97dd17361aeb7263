// The drop batch and the output lists of TMainForm.
#include <QApplication>

#include <exception>

#include "engine/DropBatch.h"
#include "engine/MainJobs.h"
#include "engine/WinApi.h"
#include "window/Main.h"
#include "window/helpers.h"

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

// The informational commands name no file: only the packer path goes between quotes.
void TMainForm::RunAndShow(const std::string& CommandLine)
{
    ClearOutput();
    MainJobs::RunPacker(Settings(), "", CommandLine, FOutLines, FErrLines);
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
    const DropBatch::TTarget target =
        Target == PnlDeComp ? DropBatch::TTarget::Decompress : DropBatch::TTarget::Compress;
    DropBatch::PackFiles(Files, target, [this] { return Settings(); }, FErrLines,
                         {.Pack = [this](DropBatch::TJob Job, const std::string& File) { PackFile(Job, File); },
                          .Step = [this] { StepProgress(); },
                          .StopRequested = [] { return WinApi::IsKeyDown(WinApi::VK_CONTROL); }});
}

// The window is busy while the packer runs for a dropped file: it refuses to close.
void TMainForm::PackFile(DropBatch::TJob Job, const std::string& File)
{
    FBusy = true;
    switch (Job) {
    case DropBatch::TJob::Compress: CompressFile(File); break;
    case DropBatch::TJob::CompressBest: CompressBest(File); break;
    case DropBatch::TJob::Decompress: DecompressFile(File); break;
    }
    FBusy = false;
}

void TMainForm::ReturnToIdle()
{
    FBusy = false;
    StopProgress();
    QApplication::restoreOverrideCursor();
}
