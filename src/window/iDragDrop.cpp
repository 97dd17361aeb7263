#include "window/iDragDrop.h"

#include <QDropEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QSysInfo>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <string_view>

#include "engine/WinApi.h"
#include "platform/files.h"
#include "window/helpers.h"

namespace {

const QString UriListFormat = QStringLiteral("text/uri-list");

bool IsLocalHost(const QByteArray& Host)
{
    return Host.isEmpty() || Host.compare("localhost", Qt::CaseInsensitive) == 0 ||
           Host.compare(QSysInfo::machineHostName().toUtf8(), Qt::CaseInsensitive) == 0;
}

// "file:/p", "file:///p" and "file://localhost/p" name the local /p.
std::optional<std::string> LocalPathOfUrl(const QByteArray& Url)
{
    if (!Url.toLower().startsWith("file:"))
        return std::nullopt;
    QByteArray rest = Url.mid(5);
    if (rest.startsWith("//")) {
        const qsizetype pathStart = rest.indexOf('/', 2);
        if (pathStart < 0 || !IsLocalHost(rest.mid(2, pathStart - 2)))
            return std::nullopt;
        rest = rest.mid(pathStart);
    }
    if (!rest.startsWith('/'))
        return std::nullopt;
    // A query or fragment is not part of the name; a "?" or "#" in a name arrives encoded.
    const std::string_view raw(rest.constData(), static_cast<std::size_t>(rest.size()));
    const std::size_t end = std::min(raw.find_first_of("?#"), raw.size());
    const QByteArray path = QByteArray::fromPercentEncoding(rest.left(static_cast<qsizetype>(end)));
    return std::string(path.constData(), static_cast<std::size_t>(path.size()));
}

bool IsDragEvent(const QEvent* Event)
{
    return Event->type() == QEvent::DragEnter || Event->type() == QEvent::DragMove;
}

}  // namespace

std::vector<std::string> LocalPathsFromUriList(const QByteArray& UriList)
{
    std::vector<std::string> paths;
    for (const QByteArray& rawLine : UriList.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (std::optional<std::string> path = LocalPathOfUrl(line))
            paths.push_back(std::move(*path));
    }
    return paths;
}

TShellDrop::TShellDrop(QWidget* Form, TDropEvent OnDrop) : FForm(Form), FOnDrop(std::move(OnDrop))
{
    FForm->installEventFilter(this);
}

TShellDrop::~TShellDrop()
{
    StopAccept();
    FForm->removeEventFilter(this);
}

void TShellDrop::StartAccept()
{
    if (FAccepting)
        return;
    FForm->setAcceptDrops(true);
    FAccepting = true;
}

void TShellDrop::StopAccept()
{
    if (!FAccepting)
        return;
    FForm->setAcceptDrops(false);
    FAccepting = false;
}

void TShellDrop::AddPath(const std::string& Path)
{
    // A zero byte would cut the name short and make it name another file.
    if (Path.find('\0') != std::string::npos)
        return;
    const Files::TEntryKind kind = Files::KindOf(Path);
    if (kind == Files::TEntryKind::Folder)
        FDirs.Add(Path);
    else if (kind == Files::TEntryKind::RegularFile)
        FFiles.Add(Path);
}

bool TShellDrop::eventFilter(QObject* Watched, QEvent* Event)
{
    return Watched == FForm && WndProc(Event);
}

// Drag and drop events are answered here; everything else goes on to the window unchanged.
bool TShellDrop::WndProc(QEvent* Event)
{
    if (IsDragEvent(Event)) {
        AcceptDrag(Event);
        return true;
    }
    if (Event->type() == QEvent::Drop) {
        TakeDrop(static_cast<QDropEvent*>(Event));
        return true;
    }
    return false;
}

void TShellDrop::AcceptDrag(QEvent* Event) const
{
    auto* drag = static_cast<QDragMoveEvent*>(Event);
    if (FAccepting && drag->mimeData()->hasFormat(UriListFormat)) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
    } else {
        drag->ignore();
    }
}

// The drop is taken as a copy at once; the work runs just after this event returns, when the
// file manager's drag has ended.
void TShellDrop::TakeDrop(QDropEvent* Drop)
{
    if (!FAccepting || !Drop->mimeData()->hasFormat(UriListFormat)) {
        Drop->ignore();
        return;
    }
    Drop->setDropAction(Qt::CopyAction);
    Drop->accept();
    // A drag from a file manager gives the window no key events, so Ctrl is read here.
    if (Drop->modifiers().testFlag(Qt::ControlModifier))
        WinApi::NoteKeyDown(WinApi::VK_CONTROL);
    const QByteArray uriList = Drop->mimeData()->data(UriListFormat);
    const QPoint windowPoint = Drop->position().toPoint();
    QMetaObject::invokeMethod(
        this, [this, uriList, windowPoint] { DropFiles(uriList, windowPoint); }, Qt::QueuedConnection);
}

// A drop still waiting when acceptance went off (a batch started by an earlier one) is let
// go: the callback would run inside that batch and empty the lists it is working through.
void TShellDrop::DropFiles(const QByteArray& UriList, QPoint WindowPoint)
{
    if (!FAccepting)
        return;
    RunGuarded([&] {
        FPoint = WindowPoint - ClientOrigin();
        FTarget = TargetAt(WindowPoint);
        FFiles.Clear();
        FDirs.Clear();
        for (const std::string& path : LocalPathsFromUriList(UriList))
            AddPath(path);
        FOnDrop(FFiles, FDirs, FTarget, FPoint);
    });
}

// The client area starts below the menu bar.
QPoint TShellDrop::ClientOrigin() const
{
    const auto* mainWindow = qobject_cast<const QMainWindow*>(FForm);
    const QWidget* menu = mainWindow ? mainWindow->menuWidget() : nullptr;
    return menu && menu->isVisibleTo(FForm) ? QPoint(0, menu->height()) : QPoint(0, 0);
}

// The enabled control under the point; disabled controls and the central area, which is only
// the client area's container, give way to what lies beneath them.
QWidget* TShellDrop::TargetAt(QPoint WindowPoint) const
{
    const auto* mainWindow = qobject_cast<const QMainWindow*>(FForm);
    const QWidget* clientArea = mainWindow ? mainWindow->centralWidget() : nullptr;
    QWidget* widget = FForm->childAt(WindowPoint);
    while (widget && widget != FForm && (!widget->isEnabled() || widget == clientArea))
        widget = widget->parentWidget();
    return widget ? widget : FForm;
}
