#pragma once

// Synthesized drops from a file manager: the events Qt would send, aimed at the widget that
// Qt would pick (the one under the point, or its nearest ancestor that accepts drops).

#include <QByteArray>
#include <QPoint>

#include <string>
#include <vector>

class QWidget;

namespace DropEvents {

// A text/uri-list naming each path as a file:// URL, every byte other than unreserved ASCII
// and "/" percent-encoded, lines ending in CR LF.
QByteArray UriList(const std::vector<std::string>& Paths);

// Drags UriList over Window at WindowPoint (window coordinates) and drops it, with Modifiers
// held. True when the drop was accepted as a copy. Posted events are not processed, so
// anything the receiver queues has not run yet.
bool SendDrop(QWidget* Window, QPoint WindowPoint, const QByteArray& UriList,
              Qt::KeyboardModifiers Modifiers = Qt::NoModifier);

// SendDrop, then processes the events it posted, so a queued callback has run.
bool Drop(QWidget* Window, QPoint WindowPoint, const QByteArray& UriList,
          Qt::KeyboardModifiers Modifiers = Qt::NoModifier);

// The centre of Widget in the coordinates of its window.
QPoint CentreIn(const QWidget* Widget);

}  // namespace DropEvents
