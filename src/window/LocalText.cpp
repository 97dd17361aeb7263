/*
 * Turns a file name's raw bytes into text with Qt's file-name decoding.
 */
#include "window/LocalText.h"

#include <QFile>

QString FromLocal(const std::string& Bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(Bytes));
}
