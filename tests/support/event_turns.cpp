#include "event_turns.h"

#include <utility>

EveryTurn::EveryTurn(std::function<void()> Action) : FAction(std::move(Action))
{
    // A zero interval fires on every pass of the event loop; an action that turns the loop
    // itself (a drop, a nested command) is not entered again meanwhile.
    FTimer.setInterval(0);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
        if (std::exchange(FRunning, true))
            return;
        FAction();
        FRunning = false;
    });
    FTimer.start();
}
