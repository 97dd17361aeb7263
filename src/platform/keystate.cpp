/*
 * Tracks whether a key was pressed, for callers that poll keys. An application-wide event filter,
 * installed at startup or on first use, records presses of the listed modifiers in a shared set,
 * and NoteDown adds keys by hand. TakeDown consumes a recorded press and also asks Qt whether the
 * modifier is held now, so a press made between two polls is not lost.
 */
#include "platform/keystate.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>

#include <unordered_set>

namespace {

// Qt knows only modifier keys as "down now"; other keys count when seen.
struct TModifierKey {
    std::uint16_t VirtualKey;
    Qt::Key Key;
    Qt::KeyboardModifier Modifier;
};

// Holds only Control; other keys are recorded only through NoteDown.
constexpr TModifierKey ModifierKeys[] = {
    {KeyState::VK_CONTROL, Qt::Key_Control, Qt::ControlModifier},
};

std::unordered_set<std::uint16_t>& SeenDown()
{
    static std::unordered_set<std::uint16_t> seen;
    return seen;
}

class TKeyWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::KeyPress)
            NoteModifiers(*static_cast<QKeyEvent*>(Event));
        return QObject::eventFilter(Watched, Event);
    }

private:
    static void NoteModifiers(const QKeyEvent& Event)
    {
        for (const TModifierKey& modifier : ModifierKeys) {
            // Counts a press of the modifier itself, or of any key pressed while it is held.
            if (Event.key() == modifier.Key || Event.modifiers().testFlag(modifier.Modifier))
                SeenDown().insert(modifier.VirtualKey);
        }
    }
};

bool DownNow(std::uint16_t VirtualKey)
{
    // queryKeyboardModifiers needs a QGuiApplication; under a bare QCoreApplication nothing reads
    // as held.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    for (const TModifierKey& modifier : ModifierKeys) {
        if (modifier.VirtualKey == VirtualKey)
            return held.testFlag(modifier.Modifier);
    }
    return false;
}

}  // namespace

namespace KeyState {

void Watch()
{
    // The QPointer clears itself if the watcher is destroyed, so a later call installs a new one.
    static QPointer<TKeyWatcher> watcher;
    QCoreApplication* application = QCoreApplication::instance();
    if (watcher || !application)
        return;
    watcher = new TKeyWatcher(application);
    application->installEventFilter(watcher);
}

void NoteDown(std::uint16_t VirtualKey)
{
    Watch();
    SeenDown().insert(VirtualKey);
}

bool TakeDown(std::uint16_t VirtualKey)
{
    Watch();
    // Erasing consumes the press, so each press answers true once unless the key is still held.
    const bool seen = SeenDown().erase(VirtualKey) > 0;
    return DownNow(VirtualKey) || seen;
}

}  // namespace KeyState

namespace {

// Presses made before the first query count too, so watching starts with the application.
void WatchFromStart()
{
    KeyState::Watch();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(WatchFromStart)
