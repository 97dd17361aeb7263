#pragma once

#include <QDialog>

#include <string>

class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QSortFilterProxyModel;
class QTreeView;

// Our folder browser: the instruction text above a folder tree, a status line with the full
// path of the current selection, OK only while the selection is an existing folder. It opens
// at the initial folder when there is one, with that row in view. Hidden folders (names
// starting with ".") are left out, except those on the way to the initial folder: the program
// may live in one (~/.local/opt).
class TFolderBrowser : public QDialog {
public:
    TFolderBrowser(QWidget* Owner, const std::string& Instruction, const std::string& InitialFolder);

    // Selects Path in the tree; false when the tree has no such folder.
    bool SelectFolder(const std::string& Path);
    // The current selection when it is an existing folder, otherwise "".
    std::string Folder() const;

    void accept() override;

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void SelectionChanged();
    void ScrollToSelection();
    void FollowSelection();

    QFileSystemModel* FModel;
    QSortFilterProxyModel* FFolders;
    QTreeView* FTree;
    QLabel* FStatus;
    QDialogButtonBox* FButtons;
    // Folders are read in the background, and the rows they add, sorted in above the
    // selection, push it down: it is scrolled back into view until the user takes the tree.
    bool FFollowSelection = true;
};

// Shows the browser modally; true with the confirmed folder in Folder, otherwise false.
bool RunFolderBrowser(QWidget* Owner, const std::string& Instruction, const std::string& InitialFolder,
                      std::string& Folder);
