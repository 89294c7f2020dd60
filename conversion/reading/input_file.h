#pragma once
// Opening a file that a conversion reads.

#include <QFile>
#include <QString>

namespace hamconv {

// Opens path for reading into file. Only a regular file is read: a FIFO would
// wait for a writer forever and a device may never end, so both are refused
// without blocking. Throws ConversionError::unableToOpen(path) with the
// system's reason ("No such file or directory", "Is a directory", ...).
void openRegularFile(QFile& file, const QString& path);

}  // namespace hamconv
