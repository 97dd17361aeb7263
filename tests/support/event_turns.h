#pragma once

// Acting in the middle of a packer run: the program lets the event loop turn while it waits
// for the packer, and an EveryTurn runs its action on each of those turns.

#include <QTimer>

#include <functional>

class EveryTurn {
public:
    explicit EveryTurn(std::function<void()> Action);
    EveryTurn(const EveryTurn&) = delete;
    EveryTurn& operator=(const EveryTurn&) = delete;

private:
    std::function<void()> FAction;
    bool FRunning = false;
    QTimer FTimer;
};
