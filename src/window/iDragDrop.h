#pragma once

#include <QByteArray>
#include <QObject>
#include <QPoint>

#include <functional>
#include <string>
#include <vector>

#include "platform/stringlist.h"

class QDropEvent;
class QWidget;

// Called with the files and folders of a drop, the control under the drop point (the window
// itself over its bare client area) and the point in the window's client coordinates.
using TDropEvent =
    std::function<void(const TStringList& Files, const TStringList& Dirs, QWidget* Target, QPoint Point)>;

// The local paths a text/uri-list names, in order: percent-decoded byte for byte (a name
// that is not UTF-8 keeps its bytes), never cut; URLs of other schemes or hosts left out.
std::vector<std::string> LocalPathsFromUriList(const QByteArray& UriList);

// Receives files and folders dropped from the desktop onto a window. It watches the window's
// events while it lives; acceptance starts off.
class TShellDrop : public QObject {
    Q_OBJECT

public:
    TShellDrop(QWidget* Form, TDropEvent OnDrop);
    ~TShellDrop() override;
    TShellDrop(const TShellDrop&) = delete;
    TShellDrop& operator=(const TShellDrop&) = delete;

    void StartAccept();
    void StopAccept();

    // A folder goes to the folders, a regular file (or a link to one) to the files; anything
    // else (missing, FIFO, device, socket) is left out.
    void AddPath(const std::string& Path);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    bool WndProc(QEvent* Event);
    void AcceptDrag(QEvent* Event) const;
    void TakeDrop(QDropEvent* Drop);
    void DropFiles(const QByteArray& UriList, QPoint WindowPoint);
    QPoint ClientOrigin() const;
    QWidget* TargetAt(QPoint WindowPoint) const;

    QWidget* FForm;
    bool FAccepting = false;
    TStringList FFiles;
    TStringList FDirs;
    QPoint FPoint{-1, -1};
    QWidget* FTarget = nullptr;
    TDropEvent FOnDrop;
};
