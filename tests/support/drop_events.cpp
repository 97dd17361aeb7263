/*
 * Replays a file-manager drag and drop synchronously. UriList builds the text/uri-list payload.
 * SendDrop finds the target as Qt would, then sends enter, move and drop in that order and stops
 * at the first refusal. Drop then runs one pass of the event loop, so queued handlers have run.
 */
#include "drop_events.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

namespace DropEvents {

namespace {

// Qt's own choice of the widget that receives a drag.
QWidget* DragTargetAt(QWidget* Window, QPoint WindowPoint)
{
    // When no child is under the point, the window itself is the starting widget.
    QWidget* widget = Window->childAt(WindowPoint);
    if (!widget)
        widget = Window;
    // Climbs until some widget accepts drops or the window is reached; the window is returned only
    // if it accepts drops itself.
    while (!widget->isWindow() && !widget->acceptDrops())
        widget = widget->parentWidget();
    return widget->acceptDrops() ? widget : nullptr;
}

}  // namespace

QByteArray UriList(const std::vector<std::string>& Paths)
{
    QByteArray list;
    for (const std::string& path : Paths) {
        const QByteArray raw(path.data(), static_cast<qsizetype>(path.size()));
        list += "file://" + raw.toPercentEncoding("/") + "\r\n";
    }
    return list;
}

bool SendDrop(QWidget* Window, QPoint WindowPoint, const QByteArray& UriList, Qt::KeyboardModifiers Modifiers)
{
    QWidget* target = DragTargetAt(Window, WindowPoint);
    if (!target)
        return false;
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), UriList);
    // Events carry target-local coordinates, so the window point is mapped into the target.
    const QPoint point = target->mapFrom(Window, WindowPoint);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    QDragEnterEvent enter(point, offered, &data, Qt::LeftButton, Modifiers);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(point, offered, &data, Qt::LeftButton, Modifiers);
    QCoreApplication::sendEvent(target, &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(point, offered, &data, Qt::LeftButton, Modifiers);
    QCoreApplication::sendEvent(target, &drop);
    // A drop taken as a move or link counts as refused.
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

bool Drop(QWidget* Window, QPoint WindowPoint, const QByteArray& UriList, Qt::KeyboardModifiers Modifiers)
{
    const bool accepted = SendDrop(Window, WindowPoint, UriList, Modifiers);
    QCoreApplication::processEvents();
    return accepted;
}

QPoint CentreIn(const QWidget* Widget)
{
    return Widget->mapTo(Widget->window(), Widget->rect().center());
}

}  // namespace DropEvents
