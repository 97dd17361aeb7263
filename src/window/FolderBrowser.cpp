/*
 * A modal folder picker: a QFileSystemModel of the whole file system, seen through a proxy that
 * hides dot-folders except those leading to the initial folder, shown in a one-column tree.
 * Selection changes update the status line and the OK button. Rows the model loads later can push
 * the selection away, so it is scrolled back into view until the user touches the tree, which the
 * event filter notices.
 */
#include "window/FolderBrowser.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "window/LocalText.h"

namespace {

QLabel* PlainLabel(const QString& Text, const char* Name, QWidget* Parent)
{
    auto* label = new QLabel(Text, Parent);
    label->setObjectName(Name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QString FolderPath(const std::string& Path)
{
    const QString path = FromLocal(Path);
    // The model names folders without a trailing "/", so "/home/u/" becomes "/home/u", while "/"
    // stays as it is.
    return path.size() > 1 && path.endsWith('/') ? path.chopped(1) : path;
}

// Hidden folders only on the way to one folder, that folder included.
class THiddenFolderFilter : public QSortFilterProxyModel {
public:
    THiddenFolderFilter(QFileSystemModel* Folders, const QString& Kept, QObject* Parent)
        : QSortFilterProxyModel(Parent), FFolders(Folders), FKept(Kept)
    {
        setSourceModel(Folders);
    }

protected:
    bool filterAcceptsRow(int Row, const QModelIndex& Parent) const override
    {
        const QModelIndex folder = FFolders->index(Row, 0, Parent);
        if (!FFolders->fileName(folder).startsWith('.'))
            return true;
        const QString path = FFolders->filePath(folder);
        // The "/" keeps prefixes honest. Example: with FKept /home/u/.local/opt, .local is shown,
        // while .cache and a folder named .loc are not.
        return FKept == path || FKept.startsWith(path + '/');
    }

private:
    QFileSystemModel* FFolders;
    QString FKept;
};

}  // namespace

// FFolders is built from FModel, which works because FModel is declared first; reordering the
// members would hand the filter an uninitialized pointer.
TFolderBrowser::TFolderBrowser(QWidget* Owner, const std::string& Instruction, const std::string& InitialFolder)
    : QDialog(Owner), FModel(new QFileSystemModel(this)),
      FFolders(new THiddenFolderFilter(FModel, FolderPath(InitialFolder), this)), FTree(new QTreeView(this)),
      FStatus(PlainLabel(QString(), "StatusText", this)),
      FButtons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setObjectName("FolderBrowser");
    setWindowTitle("Browse for Folder");
    setWindowModality(Qt::ApplicationModal);
    resize(360, 420);

    // The model knows hidden folders, so the way to the initial folder can be shown.
    FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives | QDir::Hidden);
    FModel->setRootPath(QDir::rootPath());
    FTree->setObjectName("FolderTree");
    FTree->setModel(FFolders);
    // Only the name column stays.
    for (int column = 1; column < FModel->columnCount(); ++column)
        FTree->hideColumn(column);
    FTree->header()->hide();
    FButtons->setObjectName("Buttons");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel(FromLocal(Instruction), "Instruction", this));
    layout->addWidget(FTree, 1);
    layout->addWidget(FStatus);
    layout->addWidget(FButtons);

    connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { SelectionChanged(); });
    connect(FFolders, &QAbstractItemModel::rowsInserted, this, [this] { FollowSelection(); });
    connect(FFolders, &QAbstractItemModel::layoutChanged, this, [this] { FollowSelection(); });
    // Mouse presses and wheel turns arrive at the viewport and scroll bars, not at the tree
    // itself, so each part is watched.
    for (QObject* part :
         {static_cast<QObject*>(FTree), static_cast<QObject*>(FTree->viewport()),
          static_cast<QObject*>(FTree->verticalScrollBar()), static_cast<QObject*>(FTree->horizontalScrollBar())})
        part->installEventFilter(this);
    connect(FButtons, &QDialogButtonBox::accepted, this, &TFolderBrowser::accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &TFolderBrowser::reject);
    // Connected first, so this call sets the status and disables OK while nothing is selected, and
    // SelectFolder's new current index updates them again.
    SelectionChanged();
    if (!InitialFolder.empty())
        SelectFolder(InitialFolder);
}

bool TFolderBrowser::SelectFolder(const std::string& Path)
{
    const QModelIndex index = FFolders->mapFromSource(FModel->index(FolderPath(Path)));
    if (!index.isValid())
        return false;
    FTree->setCurrentIndex(index);
    ScrollToSelection();
    return true;
}

void TFolderBrowser::ScrollToSelection()
{
    if (FTree->currentIndex().isValid())
        FTree->scrollTo(FTree->currentIndex(), QAbstractItemView::PositionAtCenter);
}

void TFolderBrowser::FollowSelection()
{
    if (FFollowSelection)
        ScrollToSelection();
}

// Only a laid-out tree knows where its rows are.
void TFolderBrowser::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    ScrollToSelection();
}

// A click, a turn of the wheel or a key in the tree: from then on the user decides what it shows.
bool TFolderBrowser::eventFilter(QObject* Watched, QEvent* Event)
{
    const QEvent::Type type = Event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::Wheel || type == QEvent::KeyPress)
        FFollowSelection = false;
    return QDialog::eventFilter(Watched, Event);
}

std::string TFolderBrowser::Folder() const
{
    const QString path = FModel->filePath(FFolders->mapToSource(FTree->currentIndex()));
    // A folder listed earlier may have been removed since, and the invalid index of no selection
    // gives "".
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return "";
    return QFile::encodeName(path).toStdString();
}

void TFolderBrowser::accept()
{
    // However accept is reached, the dialog closes as accepted only with a folder.
    if (!Folder().empty())
        QDialog::accept();
}

void TFolderBrowser::SelectionChanged()
{
    FStatus->setText(FModel->filePath(FFolders->mapToSource(FTree->currentIndex())));
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(!Folder().empty());
}

bool RunFolderBrowser(QWidget* Owner, const std::string& Instruction, const std::string& InitialFolder,
                      std::string& Folder)
{
    TFolderBrowser browser(Owner, Instruction, InitialFolder);
    // Folder is read again after exec, so a folder removed while the dialog was open gives false.
    Folder = browser.exec() == QDialog::Accepted ? browser.Folder() : "";
    return !Folder.empty();
}
