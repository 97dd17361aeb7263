/*
 * Replaces the presenters behind MBox and PShell with lambdas that capture this. It also offers a
 * helper that polls for a modal widget. Each constructor installs its lambda and each destructor
 * installs nullptr, so an object must outlive every box or browser shown while it is installed.
 */
#include "recording_presenter.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "window/helpers.h"

RecordingPresenter::RecordingPresenter()
{
    // Every box is answered with MBox::IDOK. The box is stored before FOnShow runs, so the action
    // already finds it in Boxes().
    MBox::SetPresenter([this](const std::string& Text, const std::string& Caption, int Flags, MBox::TFace Face) {
        const ShownBox box{Text, Caption, Flags, Face};
        FBoxes.push_back(box);
        if (FOnShow)
            FOnShow(box);
        return MBox::IDOK;
    });
}

RecordingPresenter::~RecordingPresenter()
{
    MBox::SetPresenter(nullptr);
}

std::vector<std::string> RecordingPresenter::Texts() const
{
    std::vector<std::string> texts;
    for (const ShownBox& box : FBoxes)
        texts.push_back(box.Text);
    return texts;
}

ScriptedFolderBrowser::ScriptedFolderBrowser(std::vector<std::optional<std::string>> Answers)
    : FAnswers(std::move(Answers))
{
    PShell::SetPresenter(
        [this](QWidget* Owner, const std::string& Title, const std::string& InitialFolder, std::string& Folder) {
            // turn counts the earlier requests, so the third browser takes FAnswers[2]. An answer
            // added with Answer before that turn still counts.
            const std::size_t turn = FRequests.size();
            FRequests.push_back({Owner, Title, InitialFolder});
            const std::optional<std::string> answer = turn < FAnswers.size() ? FAnswers[turn] : std::nullopt;
            // A cancel or a used-up script leaves Folder empty and returns false.
            Folder = answer.value_or("");
            return answer.has_value();
        });
}

ScriptedFolderBrowser::~ScriptedFolderBrowser()
{
    PShell::SetPresenter(nullptr);
}

void InspectNextModal(std::function<void(QWidget*)> Inspect)
{
    // Retries every 10 ms until a modal widget exists. It closes the widget only if Inspect left
    // it up.
    QTimer::singleShot(10, [Inspect = std::move(Inspect)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            InspectNextModal(Inspect);  // not up yet
            return;
        }
        Inspect(modal);
        if (modal == QApplication::activeModalWidget())
            modal->close();
    });
}
