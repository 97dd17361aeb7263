#pragma once

#include <QDialog>

#include <string>

class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QTreeView;

// Our folder browser: the instruction text above a folder tree, a status line with the full
// path of the current selection, OK only while the selection is an existing folder. It opens
// at the initial folder when there is one.
class TFolderBrowser : public QDialog {
public:
    TFolderBrowser(QWidget* Owner, const std::string& Instruction, const std::string& InitialFolder);

    // Selects Path in the tree; false when the tree has no such folder.
    bool SelectFolder(const std::string& Path);
    // The current selection when it is an existing folder, otherwise "".
    std::string Folder() const;

    void accept() override;

private:
    void SelectionChanged();

    QFileSystemModel* FModel;
    QTreeView* FTree;
    QLabel* FStatus;
    QDialogButtonBox* FButtons;
};

// Shows the browser modally; true with the confirmed folder in Folder, otherwise false.
bool RunFolderBrowser(QWidget* Owner, const std::string& Instruction, const std::string& InitialFolder,
                      std::string& Folder);
