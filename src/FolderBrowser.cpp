/*
 * Builds a modal dialog for picking a folder. A QFileSystemModel lists only directories, hidden
 * ones and drives included, in a tree that shows a single column. Every change of the tree's
 * current index goes through SelectionChanged, which shows the full path and enables OK only while
 * Folder() names an existing directory. accept() repeats that test, so no other path can close the
 * dialog as accepted. Paths pass between std::string and QString through QFile's encodeName and
 * decodeName. RunFolderBrowser wraps construction, exec and reading the result into one call.
 */
#include "FolderBrowser.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

QLabel* PlainLabel(const QString& Text, const char* Name, QWidget* Parent)
{
    auto* label = new QLabel(Text, Parent);
    label->setObjectName(Name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Drops one trailing slash, so "/opt/upx/" is looked up as "/opt/upx". A lone "/" has size 1 and
// is kept whole.
QString FolderPath(const std::string& Path)
{
    const QString path = QFile::decodeName(QByteArray::fromStdString(Path));
    return path.size() > 1 && path.endsWith('/') ? path.chopped(1) : path;
}

}  // namespace

TFolderBrowser::TFolderBrowser(QWidget* Owner, const std::string& Instruction, const std::string& InitialFolder)
    : QDialog(Owner), FModel(new QFileSystemModel(this)), FTree(new QTreeView(this)),
      FStatus(PlainLabel(QString(), "StatusText", this)),
      FButtons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setObjectName("FolderBrowser");
    setWindowTitle("Browse for Folder");
    setWindowModality(Qt::ApplicationModal);
    resize(360, 420);

    // Hidden folders too: the program itself may live in one (~/.local/opt).
    FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives | QDir::Hidden);
    // Rooting the model at the filesystem root lets any folder be reached, and indexed by
    // SelectFolder.
    FModel->setRootPath(QDir::rootPath());
    FTree->setObjectName("FolderTree");
    FTree->setModel(FModel);
    // Only column 0, the name, stays visible; the model's other columns are hidden.
    for (int column = 1; column < FModel->columnCount(); ++column)
        FTree->hideColumn(column);
    FTree->header()->hide();
    FButtons->setObjectName("Buttons");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel(QFile::decodeName(QByteArray::fromStdString(Instruction)), "Instruction", this));
    layout->addWidget(FTree, 1);
    layout->addWidget(FStatus);
    layout->addWidget(FButtons);

    // This must come after setModel, because the tree gets its selection model there.
    // currentChanged also fires for setCurrentIndex in SelectFolder, so the status line and OK
    // follow it too.
    connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { SelectionChanged(); });
    connect(FButtons, &QDialogButtonBox::accepted, this, &TFolderBrowser::accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &TFolderBrowser::reject);
    // No currentChanged has fired yet, so this call sets the empty status and a disabled OK for
    // the state with nothing selected.
    SelectionChanged();
    // SelectFolder's result is ignored: an initial folder the model does not know simply leaves
    // nothing selected.
    if (!InitialFolder.empty())
        SelectFolder(InitialFolder);
}

bool TFolderBrowser::SelectFolder(const std::string& Path)
{
    const QModelIndex index = FModel->index(FolderPath(Path));
    // An invalid index means the model has no entry for this path; the tree is left as it was.
    if (!index.isValid())
        return false;
    FTree->setCurrentIndex(index);
    FTree->scrollTo(index);
    return true;
}

std::string TFolderBrowser::Folder() const
{
    // With nothing selected the index is invalid and the path is empty. isDir also turns down a
    // folder that is gone by now.
    const QString path = FModel->filePath(FTree->currentIndex());
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return "";
    return QFile::encodeName(path).toStdString();
}

// Every way of accepting comes through here, so the dialog stays open unless the selection is an
// existing folder.
void TFolderBrowser::accept()
{
    if (!Folder().empty())
        QDialog::accept();
}

void TFolderBrowser::SelectionChanged()
{
    FStatus->setText(FModel->filePath(FTree->currentIndex()));
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(!Folder().empty());
}

bool RunFolderBrowser(QWidget* Owner, const std::string& Instruction, const std::string& InitialFolder,
                      std::string& Folder)
{
    TFolderBrowser browser(Owner, Instruction, InitialFolder);
    // The folder is read while the dialog still exists, right after exec; a cancel clears Folder
    // to "".
    Folder = browser.exec() == QDialog::Accepted ? browser.Folder() : "";
    return !Folder.empty();
}
