#pragma once

#include <QIcon>
#include <QPixmap>

// The program's own icon, drawn in code: a sky-blue tile with a sheet squeezed between two
// arrows. The install step writes it out as PNG files.
QPixmap AppIconPixmap(int Size);

// The icon at 16 x 16 and 32 x 32, for the title bar and the about box.
QIcon AppIcon();
