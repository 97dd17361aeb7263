#pragma once

// Test doubles for the program's modal windows: message boxes and the folder browser are
// answered here instead of blocking a test. Each object installs itself for as long as it
// lives and puts the real window back when it goes.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/helpers.h"

class QWidget;

struct ShownBox {
    std::string Text;
    std::string Caption;
    int Flags;
    MBox::TFace Face = MBox::TFace::Proportional;

    bool operator==(const ShownBox&) const = default;
};

// Records every message box {text, caption, flags, face}; each "closes" with OK (1).
class RecordingPresenter {
public:
    RecordingPresenter();
    ~RecordingPresenter();
    RecordingPresenter(const RecordingPresenter&) = delete;
    RecordingPresenter& operator=(const RecordingPresenter&) = delete;

    const std::vector<ShownBox>& Boxes() const { return FBoxes; }
    std::vector<std::string> Texts() const;
    void Clear() { FBoxes.clear(); }
    // Runs while each box is up, e.g. to look at the program's state at that moment.
    void OnShow(std::function<void(const ShownBox&)> Action) { FOnShow = std::move(Action); }

private:
    std::vector<ShownBox> FBoxes;
    std::function<void(const ShownBox&)> FOnShow;
};

struct BrowseRequest {
    QWidget* Owner;
    std::string Title;
    std::string InitialFolder;
};

// Answers folder browsers from a script, in order: a folder confirms it, std::nullopt
// cancels. Once the script is used up, every further browser is cancelled.
class ScriptedFolderBrowser {
public:
    explicit ScriptedFolderBrowser(std::vector<std::optional<std::string>> Answers = {});
    ~ScriptedFolderBrowser();
    ScriptedFolderBrowser(const ScriptedFolderBrowser&) = delete;
    ScriptedFolderBrowser& operator=(const ScriptedFolderBrowser&) = delete;

    void Answer(std::optional<std::string> Folder) { FAnswers.push_back(std::move(Folder)); }
    const std::vector<BrowseRequest>& Requests() const { return FRequests; }

private:
    std::vector<std::optional<std::string>> FAnswers;
    std::vector<BrowseRequest> FRequests;
};

// For tests of the real windows: once the next modal window is up, runs Inspect on it and then
// closes it, unless Inspect has closed it already. Call it before the call that shows it.
void InspectNextModal(std::function<void(QWidget*)> Inspect);
